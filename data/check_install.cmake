# Installs a build into a fresh prefix and compares what arrived with what a
# desktop needs: the two programs and the desktop files, and nothing of the
# development tools (the local service, the stand-in Morvane, tests).
#   cmake -DBUILD_DIR=<build> -DPREFIX=<empty folder> -P check_install.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT installed)
set(expected
  bin/morvane-launcher
  bin/morvane-launcherctl
  share/applications/ru.heronwick.launcher.desktop
  share/metainfo/ru.heronwick.launcher.metainfo.xml
  share/icons/hicolor/scalable/apps/ru.heronwick.launcher.svg)
foreach(size 16 32 48 64 128 256 512)
  list(APPEND expected share/icons/hicolor/${size}x${size}/apps/ru.heronwick.launcher.png)
endforeach()
list(SORT expected)
if(NOT installed STREQUAL expected)
  string(REPLACE ";" "\n  " got "${installed}")
  string(REPLACE ";" "\n  " want "${expected}")
  message(FATAL_ERROR "installed:\n  ${got}\nexpected:\n  ${want}")
endif()
foreach(program morvane-launcher morvane-launcherctl)
  execute_process(COMMAND test -x ${PREFIX}/bin/${program} RESULT_VARIABLE not_executable)
  if(NOT not_executable EQUAL 0)
    message(FATAL_ERROR "${program} is not executable")
  endif()
endforeach()
execute_process(COMMAND ${PREFIX}/bin/morvane-launcherctl --help RESULT_VARIABLE status OUTPUT_VARIABLE help)
if(NOT status EQUAL 0 OR NOT help MATCHES "install <slug>")
  message(FATAL_ERROR "the installed morvane-launcherctl --help failed: ${status}\n${help}")
endif()
file(REMOVE_RECURSE ${PREFIX})
