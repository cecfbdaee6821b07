# The interface's friendly texts for service codes live in one JSON file,
# which becomes a C++ table here so the terminal shows the same words.
function(morvane_friendly_error_texts source output)
  file(READ ${source} texts_json)
  string(JSON count LENGTH "${texts_json}")
  if(count EQUAL 0)
    message(FATAL_ERROR "no friendly texts in ${source}")
  endif()
  set(entries "")
  math(EXPR last "${count} - 1")
  foreach(index RANGE ${last})
    string(JSON code MEMBER "${texts_json}" ${index})
    string(JSON text GET "${texts_json}" ${code})
    if(NOT code MATCHES "^[A-Z][A-Z0-9_]+$" OR text MATCHES "[\"\\\\\n]")
      message(FATAL_ERROR "${source}: ${code} cannot be written into C++ as it stands")
    endif()
    string(APPEND entries "    {\"${code}\", \"${text}\"},\n")
  endforeach()
  file(CONFIGURE OUTPUT ${output} CONTENT "#pragma once
// Generated from ${source}.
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
