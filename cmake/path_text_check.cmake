# On Windows, libstdc++ turns a char string into a path through the C
# library's narrow code page, not UTF-8: a folder in Cyrillic taken from a
# request or the registry would name another file, or none. The launcher's
# text is UTF-8 and becomes a path only through path_from_text.
#
# morvane_check_path_text() makes every other conversion of a std::string,
# std::string_view or char pointer into a path a compile error for the
# targets of the calling folder. It compiles them against the toolchain's
# own <bits/fs_path.h> with three checks added, written into the build
# folder; string literals (ASCII names in the code) stay allowed. Where the
# header has another form, or the patched one lets a string through, the
# configure stops rather than build unchecked.
function(morvane_check_path_text)
  if(NOT WIN32)
    return()
  endif()
  set(checked ${CMAKE_BINARY_DIR}/path-text-check)
  # Written once per configure; later folders only use it.
  get_property(written GLOBAL PROPERTY MORVANE_PATH_TEXT_CHECK)
  if(written)
    add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-isystem${checked}>")
    return()
  endif()
  set(original "")
  foreach(folder IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
    if(NOT original AND EXISTS ${folder}/bits/fs_path.h)
      set(original ${folder}/bits/fs_path.h)
    endif()
  endforeach()
  if(NOT original)
    message(FATAL_ERROR "<bits/fs_path.h> not found: conversions of text into paths cannot be checked")
  endif()
  file(READ ${original} header)
  set(refusal "static_assert(!is_same_v<_CharT, char>, \"text becomes a path through path_from_text\");")
  set(pointer_refusal "static_assert(is_array_v<_Source> || !is_same_v<remove_cv_t<value_type>, char>, \"text becomes a path through path_from_text\");")
  morvane_add_after(header "__effective_range(const basic_string<_CharT, _Traits, _Alloc>& __source)\n    noexcept\n    {" " ${refusal}")
  morvane_add_after(header "__effective_range(const basic_string_view<_CharT, _Traits>& __source)\n    noexcept\n    {" " ${refusal}")
  morvane_add_after(header "using value_type = typename iterator_traits<_Iter>::value_type;" "\n      ${pointer_refusal}")
  if(NOT header)
    message(FATAL_ERROR "${original} has another form than the one checked here: "
                        "conversions of text into paths cannot be checked until the anchors above are updated")
  endif()
  # Rewritten only when it differs, so that configuring again rebuilds nothing.
  file(MAKE_DIRECTORY ${checked}/bits)
  file(WRITE ${checked}/fs_path.h.new "${header}")
  file(COPY_FILE ${checked}/fs_path.h.new ${checked}/bits/fs_path.h ONLY_IF_DIFFERENT)
  morvane_prove_path_text_check(${checked})
  set_property(GLOBAL PROPERTY MORVANE_PATH_TEXT_CHECK TRUE)
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-isystem${checked}>")
endfunction()

# Puts `addition` after `anchor` in the variable `text`; empties it when the
# anchor is not there.
function(morvane_add_after text anchor addition)
  string(FIND "${${text}}" "${anchor}" at)
  if(at EQUAL -1)
    set(${text} "" PARENT_SCOPE)
  else()
    string(REPLACE "${anchor}" "${anchor}${addition}" replaced "${${text}}")
    set(${text} "${replaced}" PARENT_SCOPE)
  endif()
endfunction()

# The patched header must refuse a string and keep a literal; a toolchain on
# which it compiles both ways would check nothing, so configuring stops.
function(morvane_prove_path_text_check checked)
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  set(probe ${checked}/probe)
  file(WRITE ${probe}/literal.cpp "#include <filesystem>\nstd::filesystem::path f() { return std::filesystem::path(\"a\"); }\n")
  file(WRITE ${probe}/string.cpp
       "#include <filesystem>\n#include <string>\nstd::filesystem::path f(const std::string& s) { return std::filesystem::path(s); }\n")
  file(WRITE ${probe}/pointer.cpp
       "#include <filesystem>\nstd::filesystem::path f(const char* s) { return std::filesystem::path(s); }\n")
  foreach(kind literal string pointer)
    try_compile(compiles ${probe}/${kind} SOURCES ${probe}/${kind}.cpp
                COMPILE_DEFINITIONS -isystem ${checked} CXX_STANDARD 23 CXX_STANDARD_REQUIRED ON)
    set(${kind}_compiles ${compiles})
  endforeach()
  if(NOT literal_compiles OR string_compiles OR pointer_compiles)
    message(FATAL_ERROR "the path text check does not hold with this toolchain (a literal compiles: ${literal_compiles}, "
                        "a std::string: ${string_compiles}, a char pointer: ${pointer_compiles})")
  endif()
endfunction()
