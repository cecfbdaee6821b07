# Included by bench/extraction/run at the end of the root project() call, so
# the driver can be built while the root project does not add this folder.
# Deferred: the libraries it links are defined later in the root file.
function(_morvane_add_extraction_bench)
  if(NOT TARGET morvane_extraction_bench)
    include(${CMAKE_SOURCE_DIR}/bench/extraction/CMakeLists.txt)
  endif()
endfunction()
cmake_language(DEFER CALL _morvane_add_extraction_bench)
