# A throwaway certificate authority for test builds, made once per build folder at configure time: a root,
# a code-signing certificate whose simple name is the publisher "Velkast", bundled with its chain in a
# PKCS#12 file under the password of the environment variable VELKAST_SIGNING_PASSWORD, and a
# time-stamping authority. No station trusts this root; only `osslsigncode verify -CAfile` is told to.
# Sets VELKAST_TEST_CA_ROOT, VELKAST_TEST_CA_PKCS12, VELKAST_TEST_CA_TSA_CERTS and VELKAST_TEST_CA_TSA_KEY.
find_program(VELKAST_OPENSSL openssl REQUIRED)
set(ca_dir ${CMAKE_BINARY_DIR}/signing-test-ca)
set(VELKAST_TEST_CA_ROOT ${ca_dir}/root.pem)
set(VELKAST_TEST_CA_PKCS12 ${ca_dir}/signer.p12)
set(VELKAST_TEST_CA_TSA_CERTS ${ca_dir}/tsa-chain.pem)
set(VELKAST_TEST_CA_TSA_KEY ${ca_dir}/tsa.key)

function(velkast_test_ca_run)
  execute_process(COMMAND ${VELKAST_OPENSSL} ${ARGN} WORKING_DIRECTORY ${ca_dir}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "openssl ${ARGV0} for the test CA failed (${rc}):\n${out}")
  endif()
endfunction()

if(NOT EXISTS ${VELKAST_TEST_CA_PKCS12} OR NOT EXISTS ${VELKAST_TEST_CA_TSA_KEY})
  file(REMOVE_RECURSE ${ca_dir})
  file(MAKE_DIRECTORY ${ca_dir})
  file(WRITE ${ca_dir}/extensions.cnf [=[
[req]
distinguished_name = subject
[subject]
[root]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[signer]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[tsa]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
]=])
  velkast_test_ca_run(req -x509 -newkey rsa:3072 -nodes -keyout root.key -out root.pem -days 30 -sha256
                      -subj "/CN=Velkast Throwaway Test Root" -config extensions.cnf
                      -extensions root)
  foreach(name signer tsa)
    if(name STREQUAL "signer")
      set(subject "/CN=Velkast/O=Velkast")
    else()
      set(subject "/CN=Velkast Throwaway Test Time Stamping")
    endif()
    velkast_test_ca_run(req -newkey rsa:3072 -nodes -keyout ${name}.key -out ${name}.csr -subj ${subject}
                        -config extensions.cnf)
    velkast_test_ca_run(x509 -req -in ${name}.csr -CA root.pem -CAkey root.key -CAcreateserial -days 30
                        -sha256 -extfile extensions.cnf -extensions ${name} -out ${name}.pem)
  endforeach()
  # The password reaches openssl through the environment, never its command line.
  if("$ENV{VELKAST_SIGNING_PASSWORD}" STREQUAL "")
    set(password_source pass:)
  else()
    set(password_source env:VELKAST_SIGNING_PASSWORD)
  endif()
  velkast_test_ca_run(pkcs12 -export -inkey signer.key -in signer.pem -certfile root.pem -name Velkast
                      -out signer.p12 -passout ${password_source})
  file(READ ${ca_dir}/tsa.pem tsa_cert)
  file(READ ${ca_dir}/root.pem root_cert)
  file(WRITE ${VELKAST_TEST_CA_TSA_CERTS} "${tsa_cert}${root_cert}")
  # Nothing more is issued: the root's key and the signer's loose key go.
  file(REMOVE ${ca_dir}/root.key ${ca_dir}/signer.key ${ca_dir}/signer.csr ${ca_dir}/tsa.csr)
endif()
