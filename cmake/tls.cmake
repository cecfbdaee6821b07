# morvane_tls_files(TARGET DIR)
#
# A private CA (DIR/ca.pem) and a certificate for 127.0.0.1 and localhost
# signed by it (DIR/server.pem, DIR/server-key.pem), and a CA that signed
# nothing (DIR/other-ca.pem), made once per build folder by the host's
# openssl when TARGET is built.
function(morvane_tls_files target dir)
  find_program(MORVANE_OPENSSL_EXECUTABLE openssl REQUIRED)
  set(outputs ${dir}/ca.pem ${dir}/other-ca.pem ${dir}/server.pem ${dir}/server-key.pem)
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -DOPENSSL=${MORVANE_OPENSSL_EXECUTABLE} -DOUT_DIR=${dir}
            -P ${PROJECT_SOURCE_DIR}/cmake/make_tls.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/make_tls.cmake
    COMMENT "Making a private CA and a certificate in ${dir}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${outputs})
endfunction()
