# morvane_module(NAME FOLDER SOURCES ... [PUBLIC ...] [PRIVATE ...])
#
# A backend module as a static library named morvane_NAME. It links the
# modules MORVANE_MODULE_GRAPH allows it and nothing else of ours, and its
# include root holds its own folder alone (a link to it), so that
# `#include "other/x.hpp"` compiles only where the graph lets NAME reach
# "other". PUBLIC and PRIVATE add third-party libraries.
function(morvane_module name folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "SOURCES;PUBLIC;PRIVATE")
  set(uses "")
  set(known FALSE)
  foreach(row IN LISTS MORVANE_MODULE_GRAPH)
    if(row MATCHES "^${name}:(.*)$")
      set(known TRUE)
      string(REPLACE " " ";" used "${CMAKE_MATCH_1}")
      foreach(module IN LISTS used)
        if(module)
          list(APPEND uses morvane_${module})
        endif()
      endforeach()
    endif()
  endforeach()
  if(NOT known)
    message(FATAL_ERROR "module ${name} is not in MORVANE_MODULE_GRAPH")
  endif()

  add_library(morvane_${name} STATIC ${arg_SOURCES})
  set(root ${CMAKE_BINARY_DIR}/modules/${name})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  target_include_directories(morvane_${name} PUBLIC ${root})
  target_link_libraries(morvane_${name} PUBLIC ${uses} ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})
endfunction()
