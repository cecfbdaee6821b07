# morvane_windows_resources(<target> CONSOLE|WINDOW)
#
# Gives a Windows program its resources, compiled by windres: the
# application manifest, the launcher's icon and the version resource. Both
# kinds run as the invoking user, declare Windows 10 and 11, take paths past
# MAX_PATH and get UTF-8 as their code page; a WINDOW also binds the common
# controls version 6 and scales per monitor (version 2; version 1 where a
# Windows 10 before 1703 lacks it).
#
# The icon is drawn from data/icons/ru.heronwick.launcher.svg at build time
# (rsvg-convert, then icotool from icoutils), once for every program.

set(MORVANE_RESOURCE_TEMPLATES ${CMAKE_CURRENT_LIST_DIR}/../data/windows)
set(MORVANE_ICON_SVG ${CMAKE_CURRENT_LIST_DIR}/../data/icons/ru.heronwick.launcher.svg)

function(morvane_windows_icon out)
  set(folder ${CMAKE_BINARY_DIR}/windows-resources)
  set(ico ${folder}/ru.heronwick.launcher.ico)
  set(${out} ${ico} PARENT_SCOPE)
  get_property(made GLOBAL PROPERTY MORVANE_WINDOWS_ICON)
  if(made)
    return()
  endif()
  set_property(GLOBAL PROPERTY MORVANE_WINDOWS_ICON TRUE)
  find_program(RSVG_CONVERT rsvg-convert REQUIRED)
  find_program(ICOTOOL icotool REQUIRED)
  set(pngs "")
  set(render "")
  # The sizes Windows picks from at 100 % to 200 % scaling; the largest is
  # kept as PNG, as Windows reads it from Vista on, the others as bitmaps.
  foreach(size 16 20 24 32 40 48 64 128 256)
    set(png ${folder}/icon-${size}.png)
    list(APPEND render COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${MORVANE_ICON_SVG})
    if(size EQUAL 256)
      list(APPEND pngs --raw=${png})
    else()
      list(APPEND pngs ${png})
    endif()
  endforeach()
  add_custom_command(
    OUTPUT ${ico}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    ${render}
    COMMAND ${ICOTOOL} --create --output=${ico}.tmp ${pngs}
    COMMAND ${CMAKE_COMMAND} -E rename ${ico}.tmp ${ico}
    DEPENDS ${MORVANE_ICON_SVG}
    COMMENT "Drawing the Windows icon"
    VERBATIM)
  add_custom_target(morvane_windows_icon DEPENDS ${ico})
endfunction()

function(morvane_windows_resources target kind)
  if(NOT kind STREQUAL "CONSOLE" AND NOT kind STREQUAL "WINDOW")
    message(FATAL_ERROR "morvane_windows_resources: ${target}: CONSOLE or WINDOW, not '${kind}'")
  endif()
  morvane_windows_icon(icon)
  set(folder ${CMAKE_BINARY_DIR}/windows-resources/${target})

  set(MANIFEST_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
  set(MANIFEST_DESCRIPTION "Morvane Launcher")
  if(kind STREQUAL "WINDOW")
    set(MANIFEST_NAME "MorvaneLauncher.Window")
    string(CONCAT MANIFEST_WINDOW_SETTINGS
      "\n      <dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>"
      "\n      <dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2, PerMonitor</dpiAwareness>")
    string(CONCAT MANIFEST_DEPENDENCIES
      "\n  <dependency>"
      "\n    <dependentAssembly>"
      "\n      <assemblyIdentity type=\"win32\" name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""
      " processorArchitecture=\"*\" publicKeyToken=\"6595b64144ccf1df\" language=\"*\"/>"
      "\n    </dependentAssembly>"
      "\n  </dependency>")
  else()
    set(MANIFEST_NAME "MorvaneLauncher.Console")
    set(MANIFEST_WINDOW_SETTINGS "")
    set(MANIFEST_DEPENDENCIES "")
  endif()
  set(manifest ${folder}/program.manifest)
  configure_file(${MORVANE_RESOURCE_TEMPLATES}/launcher.manifest.in ${manifest} @ONLY)

  set(RESOURCE_MANIFEST ${manifest})
  set(RESOURCE_ICON ${icon})
  set(RESOURCE_COMPANY "heronwick")
  set(RESOURCE_PRODUCT "Morvane Launcher")
  set(RESOURCE_VERSION "${PROJECT_VERSION}")
  set(RESOURCE_VERSION_NUMBERS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(RESOURCE_FILE_STEM ${target})
  set(RESOURCE_FILE_NAME ${target}.exe)
  set(rc ${folder}/resources.rc)
  configure_file(${MORVANE_RESOURCE_TEMPLATES}/resources.rc.in ${rc} @ONLY)

  target_sources(${target} PRIVATE ${rc})
  # windres reads the files the script names; a new manifest or icon
  # rebuilds the resources.
  set_source_files_properties(${rc} TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS "${manifest};${icon}")
  add_dependencies(${target} morvane_windows_icon)
endfunction()
