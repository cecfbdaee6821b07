# The WebView2 SDK of the Windows build: the header and the x64 loader of
# the NuGet package Microsoft.Web.WebView2, restored by scripts/webview2-sdk,
# which prints the package's build/native folder. Configure with that folder
# in MORVANE_WEBVIEW2_SDK (the environment variable or the cache entry).
#
# morvane_find_webview2_sdk() sets MORVANE_WEBVIEW2_FOUND and, when found,
# defines the interface target morvane_webview2_sdk (the header, as a system
# header) and MORVANE_WEBVIEW2_LOADER (the path of WebView2Loader.dll).
# morvane_copy_webview2_loader(TARGET) puts the loader beside TARGET's file.

function(morvane_find_webview2_sdk)
  if(DEFINED ENV{MORVANE_WEBVIEW2_SDK})
    set(MORVANE_WEBVIEW2_SDK "$ENV{MORVANE_WEBVIEW2_SDK}" CACHE PATH "The WebView2 SDK's build/native folder" FORCE)
  endif()
  set(MORVANE_WEBVIEW2_SDK "" CACHE PATH "The WebView2 SDK's build/native folder")
  set(sdk "${MORVANE_WEBVIEW2_SDK}")
  if(NOT sdk OR NOT EXISTS "${sdk}/include/WebView2.h" OR NOT EXISTS "${sdk}/x64/WebView2Loader.dll")
    message(STATUS "morvane-launcher.exe is left out: no WebView2 SDK in MORVANE_WEBVIEW2_SDK "
                   "(\"${sdk}\"; scripts/webview2-sdk restores it and prints the folder)")
    set(MORVANE_WEBVIEW2_FOUND FALSE PARENT_SCOPE)
    return()
  endif()
  set(include_dirs "${sdk}/include")
  # The header includes "EventToken.h", which MinGW-w64 ships as
  # eventtoken.h: on a file system that tells case apart, a header of that
  # name forwards to it.
  find_path(MORVANE_EVENTTOKEN_DIR eventtoken.h)
  if(MORVANE_EVENTTOKEN_DIR AND NOT EXISTS "${MORVANE_EVENTTOKEN_DIR}/EventToken.h")
    set(forward ${CMAKE_BINARY_DIR}/webview2-forward)
    file(CONFIGURE OUTPUT ${forward}/EventToken.h CONTENT "#include <eventtoken.h>\n")
    list(APPEND include_dirs ${forward})
  endif()
  if(NOT TARGET morvane_webview2_sdk)
    add_library(morvane_webview2_sdk INTERFACE)
    target_include_directories(morvane_webview2_sdk SYSTEM INTERFACE ${include_dirs})
  endif()
  set(MORVANE_WEBVIEW2_LOADER "${sdk}/x64/WebView2Loader.dll" CACHE INTERNAL "")
  set(MORVANE_WEBVIEW2_FOUND TRUE PARENT_SCOPE)
endfunction()

# The SDK's loader is shipped as the DLL beside the program, which loads it
# from there.
function(morvane_copy_webview2_loader target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${MORVANE_WEBVIEW2_LOADER} $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()
