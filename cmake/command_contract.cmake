# The command contract lives in one JSON file, which the interface reads for
# its command type and which becomes a C++ header here: an enumerator and the
# terms (name, failure style, whether the window calls it, arguments) of each
# command, and the argument names as constants. A command the file and the
# backend's table disagree on does not compile.
function(morvane_command_contract source output)
  file(READ ${source} contract_json)
  set(enumerators "")
  set(argument_lists "")
  set(rows "")
  set(argument_names "")
  set(count 0)
  foreach(section usedByWindow backendOnly)
    if(section STREQUAL "usedByWindow")
      set(window true)
    else()
      set(window false)
    endif()
    string(JSON commands ERROR_VARIABLE missing LENGTH "${contract_json}" ${section})
    if(missing)
      message(FATAL_ERROR "${source}: no ${section} section")
    endif()
    if(commands EQUAL 0)
      continue()
    endif()
    math(EXPR last "${commands} - 1")
    foreach(index RANGE ${last})
      string(JSON name MEMBER "${contract_json}" ${section} ${index})
      string(JSON failures ERROR_VARIABLE bad GET "${contract_json}" ${section} ${name} failures)
      if(bad OR NOT name MATCHES "^[a-z][a-z0-9_]*$" OR NOT failures MATCHES "^(Text|Record)$")
        message(FATAL_ERROR "${source}: ${name} needs a snake_case name and failures \"Text\" or \"Record\"")
      endif()
      string(JSON arguments ERROR_VARIABLE bad LENGTH "${contract_json}" ${section} ${name} args)
      if(bad)
        message(FATAL_ERROR "${source}: ${name} needs an args object")
      endif()
      set(names "")
      if(arguments GREATER 0)
        math(EXPR last_argument "${arguments} - 1")
        foreach(argument_index RANGE ${last_argument})
          string(JSON argument MEMBER "${contract_json}" ${section} ${name} args ${argument_index})
          string(JSON kind GET "${contract_json}" ${section} ${name} args ${argument})
          if(NOT argument MATCHES "^[a-z][A-Za-z]*$" OR NOT kind MATCHES "^(text|texts|flag|request)$")
            message(FATAL_ERROR "${source}: ${name}: argument ${argument} needs a camelCase name and a kind "
                                "\"text\", \"texts\", \"flag\" or \"request\"")
          endif()
          list(APPEND names "command_arg::${argument}")
          list(APPEND argument_names ${argument})
        endforeach()
      endif()
      list(JOIN names ", " names)
      string(APPEND enumerators "    ${name},\n")
      string(APPEND argument_lists
             "inline constexpr std::array<std::string_view, ${arguments}> ${name}_args{${names}};\n")
      string(APPEND rows "    {\"${name}\", FailureStyle::${failures}, ${window}, contract_args::${name}_args},\n")
      math(EXPR count "${count} + 1")
    endforeach()
  endforeach()
  if(count EQUAL 0)
    message(FATAL_ERROR "no commands in ${source}")
  endif()
  list(REMOVE_DUPLICATES argument_names)
  list(SORT argument_names)
  set(constants "")
  foreach(argument IN LISTS argument_names)
    string(APPEND constants "inline constexpr std::string_view ${argument} = \"${argument}\";\n")
  endforeach()
  file(CONFIGURE OUTPUT ${output} CONTENT "#pragma once
// Generated from ${source}.
#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <utility>

#include \"commands/dispatcher.hpp\"

namespace morvane {

enum class Command : std::size_t {
${enumerators}};

// What the contract says of one command. Every command is open to the
// terminal and `serve`; `window` says the interface calls it too.
struct CommandTerms {
    std::string_view name;
    FailureStyle failures;
    bool window;
    std::span<const std::string_view> args;
};

// The arguments' names, as the commands read them.
namespace command_arg {
${constants}}

namespace contract_args {
${argument_lists}}

// In the order of `Command`.
inline constexpr std::array<CommandTerms, ${count}> kCommandContract{{
${rows}}};

constexpr const CommandTerms& command_terms(Command command) { return kCommandContract[std::to_underlying(command)]; }
constexpr std::string_view command_name(Command command) { return command_terms(command).name; }

}  // namespace morvane
" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()
