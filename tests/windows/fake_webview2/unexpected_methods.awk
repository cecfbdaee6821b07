# Writes a C++ header with, for each interface named in NAMES (spaces
# between), a class Unexpected<Interface> deriving from it whose every
# method, its bases' too (IUnknown's aside), reports an unexpected call and
# answers E_NOTIMPL. The fake runtime derives from these classes and
# implements what the launcher calls. Reads the SDK's WebView2.h: each
# interface's C++ declaration (MIDL_INTERFACE, then "Name : public Base",
# then its pure virtual methods).
#   awk -v names="ICoreWebView2 ..." -v out=FILE -f unexpected_methods.awk WebView2.h
function flush_method(   text, name) {
  text = method
  gsub(/\/\*[^*]*\*\//, "", text)
  gsub(/[ \t\r\n]+/, " ", text)
  sub(/^ ?virtual /, "", text)
  sub(/ ?= ?0; ?$/, "", text)
  gsub(/\( /, "(", text)
  gsub(/ \)/, ")", text)
  match(text, /STDMETHODCALLTYPE [A-Za-z0-9_]+\(/)
  name = substr(text, RSTART + 18, RLENGTH - 19)
  count[current]++
  decl[current, count[current]] = text
  names_of[current, count[current]] = name
  method = ""
}
{ sub(/\r$/, "") }
/^    MIDL_INTERFACE\(/ { expect_name = 1; next }
expect_name {
  expect_name = 0
  if (match($0, /^    [A-Za-z0-9_]+ : public [A-Za-z0-9_]+/)) {
    split(substr($0, 5), parts, / : public /)
    current = parts[1]
    base[current] = parts[2]
    count[current] = 0
    inside = 1
  }
  next
}
inside && /^    };/ { inside = 0; next }
inside && /^        virtual / { method = $0; if ($0 ~ /= 0;/) flush_method(); next }
inside && method != "" { method = method "\n" $0; if ($0 ~ /= 0;/) flush_method(); next }
END {
  printf "// Generated from the WebView2 SDK's WebView2.h; do not edit.\n#pragma once\n\n#include <WebView2.h>\n\n" > out
  printf "namespace fake_webview2 {\n\n// Notes a call the fake does not implement.\nvoid unexpected_call(const char* method);\n\n" > out
  n = split(names, wanted, / +/)
  for (i = 1; i <= n; i++) {
    iface = wanted[i]
    if (!(iface in base)) { print "no interface " iface " in the header" > "/dev/stderr"; exit 1 }
    printf "class Unexpected%s : public %s {\npublic:\n", iface, iface > out
    for (c = iface; c != "IUnknown" && c != ""; c = base[c]) {
      for (m = 1; m <= count[c]; m++)
        printf "    %s override {\n        unexpected_call(\"%s::%s\");\n        return E_NOTIMPL;\n    }\n", decl[c, m], c, names_of[c, m] > out
    }
    printf "};\n\n" > out
  }
  printf "}  // namespace fake_webview2\n" > out
}
