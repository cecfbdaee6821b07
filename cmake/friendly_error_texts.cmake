# The interface's friendly texts for service codes (ui/src/host/errors.ts)
# become a C++ table, so the terminal shows the same words without a second
# copy to keep in step.
function(morvane_friendly_error_texts source output)
  file(READ ${source} errors_ts)
  string(REGEX MATCH "FRIENDLY_ERROR_TEXTS[^{]*{([^}]*)}" block "${errors_ts}")
  string(REGEX MATCHALL "[A-Z][A-Z0-9_]+: '[^'\n]*'" rows "${CMAKE_MATCH_1}")
  list(LENGTH rows count)
  if(count EQUAL 0)
    message(FATAL_ERROR "no FRIENDLY_ERROR_TEXTS entries found in ${source}")
  endif()
  set(entries "")
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "^([A-Z0-9_]+): '(.*)'$" "    {\"\\1\", \"\\2\"},\n" entry "${row}")
    string(APPEND entries "${entry}")
  endforeach()
  file(CONFIGURE OUTPUT ${output} CONTENT "#pragma once
// Generated from ui/src/host/errors.ts.
#include <array>
#include <string_view>
#include <utility>
namespace morvane::cli {
inline constexpr std::array<std::pair<std::string_view, std::string_view>, ${count}> kFriendlyErrorTexts = {{
${entries}}};
}
" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()
