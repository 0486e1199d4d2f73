# Optional Authenticode signing of what a station runs: Setup and the sample agent, SHA-256, with
# osslsigncode (2.7 or later: scripts/install-deps), after linking and after the load-configuration patch. The agent is signed before it is
# packed, so Setup carries the signed agent. Without VELKAST_SIGNING_PKCS12 nothing is signed.
#
#   VELKAST_SIGNING_PKCS12         the PKCS#12 file with the code-signing key and its certificate chain
#   VELKAST_SIGNING_PASSWORD       environment variable, read at build time only: the file's password
#   VELKAST_SIGNING_TIMESTAMP_URL  an RFC 3161 time-stamping service (an approved update needs timestamps)
#   VELKAST_SIGNING_TEST_CA        tests only: make a throwaway CA, signing certificate and time-stamping
#                                  authority in the build folder at configure time and sign with them
if(NOT VELKAST_TARGET STREQUAL "windows")
  return()
endif()
set(VELKAST_SIGNING_PKCS12 "" CACHE FILEPATH
    "PKCS#12 file that signs Setup and the sample agent (empty: unsigned); password from the environment variable VELKAST_SIGNING_PASSWORD")
set(VELKAST_SIGNING_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamping service for the signatures (empty: none)")
option(VELKAST_SIGNING_TEST_CA "Sign with a throwaway test CA made in the build folder (tests only)" OFF)

# The password is never a build setting: it would stay in CMakeCache.txt.
if(DEFINED CACHE{VELKAST_SIGNING_PASSWORD} OR DEFINED VELKAST_SIGNING_PASSWORD)
  unset(VELKAST_SIGNING_PASSWORD CACHE)
  message(FATAL_ERROR "VELKAST_SIGNING_PASSWORD is read from the environment at build time only; "
                      "it was removed from the cache, set it in the environment instead")
endif()

set(velkast_signing_pkcs12 "${VELKAST_SIGNING_PKCS12}")
set(velkast_signing_timestamp "${VELKAST_SIGNING_TIMESTAMP_URL}")
if(VELKAST_SIGNING_TEST_CA)
  if(VELKAST_SIGNING_PKCS12)
    message(FATAL_ERROR "VELKAST_SIGNING_TEST_CA and VELKAST_SIGNING_PKCS12 exclude each other")
  endif()
  include(${CMAKE_CURRENT_LIST_DIR}/signing_test_ca.cmake)
  set(velkast_signing_pkcs12 "${VELKAST_TEST_CA_PKCS12}")
  set(velkast_signing_timestamp --tsa "${VELKAST_TEST_CA_TSA_CERTS}" "${VELKAST_TEST_CA_TSA_KEY}")
endif()

if(velkast_signing_pkcs12)
  if(NOT EXISTS "${velkast_signing_pkcs12}")
    message(FATAL_ERROR "VELKAST_SIGNING_PKCS12 names no file: ${velkast_signing_pkcs12}")
  endif()
  find_program(VELKAST_OSSLSIGNCODE osslsigncode REQUIRED)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  message(STATUS "Signing Setup and the sample agent with ${velkast_signing_pkcs12}")
endif()

# velkast_sign(TARGET DESCRIPTION): signs the target's file after it is linked. Call it after every other
# step that changes the file after linking (velkast_set_load_config): a later change breaks the signature.
function(velkast_sign target description)
  if(NOT velkast_signing_pkcs12)
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/sign_program.py ${VELKAST_OSSLSIGNCODE}
            ${velkast_signing_pkcs12} ${description} $<TARGET_FILE:${target}> ${velkast_signing_timestamp}
    COMMENT "Signing ${target}"
    VERBATIM)
endfunction()

# What a signed build is checked for (ctest, no Wine needed): both signatures verify, and Setup carries
# the signed agent, byte for byte.
if(velkast_signing_pkcs12)
  if(VELKAST_CARRIED_SIGNED_AGENT)
    message(FATAL_ERROR "VELKAST_CARRIED_SIGNED_AGENT reproduces an unsigned build of a signed release; "
                        "a signing build carries the agent it signs")
  endif()
  set(verify_options "")
  if(VELKAST_SIGNING_TEST_CA)
    list(APPEND verify_options --ca ${VELKAST_TEST_CA_ROOT} --timestamped)
  elseif(VELKAST_SIGNING_TIMESTAMP_URL)
    list(APPEND verify_options --timestamped)
  endif()
  set(check ${CMAKE_SOURCE_DIR}/tests/signing/check_signed.py)
  add_test(NAME build.signed_setup
           COMMAND ${Python3_EXECUTABLE} ${check} verify ${VELKAST_OSSLSIGNCODE} $<TARGET_FILE:velkast_setup> ${verify_options})
  add_test(NAME build.signed_agent
           COMMAND ${Python3_EXECUTABLE} ${check} verify ${VELKAST_OSSLSIGNCODE} $<TARGET_FILE:velkast_agent> ${verify_options})
  add_test(NAME build.carried_agent_is_the_signed_agent
           COMMAND ${Python3_EXECUTABLE} ${check} carried $<TARGET_FILE:velkast_setup> $<TARGET_FILE:velkast_agent>)
endif()
