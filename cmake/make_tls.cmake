# Makes a private CA and a server certificate signed by it, for
# 127.0.0.1 and localhost, and an unrelated CA. Run once per build folder (the custom command's
# outputs keep it from running again).
#   cmake -DOPENSSL=<openssl> -DOUT_DIR=<folder> -P make_tls.cmake
if(NOT OPENSSL OR NOT OUT_DIR)
  message(FATAL_ERROR "make_tls.cmake needs OPENSSL and OUT_DIR")
endif()

file(MAKE_DIRECTORY "${OUT_DIR}")
set(work "${OUT_DIR}/work")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")

function(run_openssl)
  execute_process(COMMAND "${OPENSSL}" ${ARGN}
    WORKING_DIRECTORY "${work}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "openssl ${ARGV0} failed (${rc}): ${err}")
  endif()
endfunction()

file(WRITE "${work}/server.ext"
"basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1, DNS:localhost
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
")

run_openssl(req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes
  -keyout ca-key.pem -out ca.pem -days 3650 -sha256
  -subj "/O=Morvane Launcher development/CN=Morvane local service CA"
  -addext "basicConstraints=critical,CA:TRUE"
  -addext "keyUsage=critical,keyCertSign,cRLSign")
run_openssl(req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes
  -keyout server-key.pem -out server.csr -sha256
  -subj "/O=Morvane Launcher development/CN=localhost")
run_openssl(x509 -req -in server.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial
  -out server.pem -days 825 -sha256 -extfile server.ext)
# A second CA that signs nothing: trusting it alone must not let the server in.
run_openssl(req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes
  -keyout other-ca-key.pem -out other-ca.pem -days 3650 -sha256
  -subj "/O=Morvane Launcher development/CN=Unrelated CA"
  -addext "basicConstraints=critical,CA:TRUE"
  -addext "keyUsage=critical,keyCertSign,cRLSign")

foreach(name ca.pem other-ca.pem server.pem server-key.pem)
  file(COPY_FILE "${work}/${name}" "${OUT_DIR}/${name}")
endforeach()
file(CHMOD "${OUT_DIR}/server-key.pem" PERMISSIONS OWNER_READ OWNER_WRITE)
# Nothing needs the CA key after signing; keeping it would let anything that
# reads the build folder mint certificates the development builds trust.
file(REMOVE_RECURSE "${work}")
