# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 GCC.
#
# The posix-thread flavour of the compilers is the one whose libstdc++ has
# std::thread, std::mutex and friends; the win32 flavour lacks them.
#
# Libraries and headers are looked up only in the MinGW sysroot and in the
# prefix that scripts/windows-libs builds; give that prefix as
# -DMORVANE_WINDOWS_PREFIX=... or in the environment variable of that name.
# Programs (code generators, interpreters) still come from the host.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_morvane_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_morvane_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_morvane_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_morvane_triplet}-windres)

if(NOT MORVANE_WINDOWS_PREFIX AND DEFINED ENV{MORVANE_WINDOWS_PREFIX})
  set(MORVANE_WINDOWS_PREFIX "$ENV{MORVANE_WINDOWS_PREFIX}")
endif()
# try_compile() projects read this file again with an empty cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MORVANE_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH ${MORVANE_WINDOWS_PREFIX} /usr/${_morvane_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian's zlib for MinGW ships libz.dll.a next to libz.a, and FindZLIB would
# take the import library: a program would then need zlib1.dll beside it.
set(ZLIB_USE_STATIC_LIBS ON)

# libgcc, libstdc++ and winpthread linked in, so an .exe runs on its own,
# under Wine as on Windows, without DLLs copied next to it.
# GCC 12's <typeinfo> defines type_info::operator== inline from C++23 on,
# while the static libstdc++ still carries its out-of-line copy; the two are
# the same function, so the linker may keep either.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--allow-multiple-definition")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Lets add_test()/ctest and try_run() start the programs through Wine. The
# prefix Wine uses comes from WINEPREFIX in the caller's environment; its
# debug chatter is silenced and the Mono and Gecko installers, which would
# otherwise be offered on a prefix's first start, are declined.
find_program(MORVANE_WINE_PROGRAM NAMES wine wine64)
find_program(MORVANE_ENV_PROGRAM env)
if(MORVANE_WINE_PROGRAM AND MORVANE_ENV_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${MORVANE_ENV_PROGRAM} WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml="
      ${MORVANE_WINE_PROGRAM})
endif()
