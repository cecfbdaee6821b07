# The clang of the libFuzzer targets (the fuzz preset): the first of these
# versions whose compiler and libFuzzer runtime are both installed. clang 16
# is the first that builds libstdc++ 12's <expected> (Debian 12); Debian 13
# packages no clang 16, and 19 is its own. scripts/setup reads this line and
# installs the first of them that the distribution packages.
set(MORVANE_FUZZ_CLANG_VERSIONS 16 19)

# A compiler given on the command line, or found by an earlier configure of
# this build folder, stays.
if(NOT CMAKE_CXX_COMPILER)
  foreach(_morvane_version IN LISTS MORVANE_FUZZ_CLANG_VERSIONS)
    find_program(_morvane_fuzz_cxx clang++-${_morvane_version} NO_CACHE)
    file(GLOB _morvane_fuzz_runtime /usr/lib/llvm-${_morvane_version}/lib/clang/*/lib/*/libclang_rt.fuzzer*.a)
    if(_morvane_fuzz_cxx AND _morvane_fuzz_runtime)
      set(CMAKE_CXX_COMPILER ${_morvane_fuzz_cxx})
      break()
    endif()
    unset(_morvane_fuzz_cxx)
  endforeach()
  if(NOT CMAKE_CXX_COMPILER)
    string(REPLACE ";" ", " _morvane_versions "${MORVANE_FUZZ_CLANG_VERSIONS}")
    message(FATAL_ERROR "The fuzz targets need clang++-N and its libFuzzer runtime (libclang-rt-N-dev) "
                        "for one N of ${_morvane_versions}, and none is installed: run scripts/setup")
  endif()
endif()
