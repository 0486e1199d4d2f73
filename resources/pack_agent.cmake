# Compresses the built agent reproducibly (no name, no time stamp) and writes its SHA-256 as "hex\n".
# cmake -DAGENT=<exe> -DGZIP_OUT=<file.gz> -DDIGEST_OUT=<file> -P pack_agent.cmake
find_program(GZIP_PROGRAM gzip REQUIRED)
execute_process(COMMAND ${GZIP_PROGRAM} -n -9 -c ${AGENT} OUTPUT_FILE ${GZIP_OUT}.tmp RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip of ${AGENT} failed: ${rc}")
endif()
file(RENAME ${GZIP_OUT}.tmp ${GZIP_OUT})
file(SHA256 ${AGENT} digest)
file(WRITE ${DIGEST_OUT} "${digest}\n")
