# Runs `orv_benchmarks --table` on the run lines RUNS (separated by "|") in DATA and checks
# that it prints EXPECTED exactly and exits with STATUS.
string(REPLACE "|" ";" runs "${RUNS}")
execute_process(COMMAND ${PROGRAM} --table ${runs}
                WORKING_DIRECTORY ${DATA}
                OUTPUT_VARIABLE printed
                ERROR_VARIABLE errors
                RESULT_VARIABLE status)
file(READ ${DATA}/${EXPECTED} expected)
if(NOT printed STREQUAL expected)
  file(WRITE ${OUTPUT} "${printed}")
  message(FATAL_ERROR "The table differs from ${EXPECTED}: see ${OUTPUT}\n${errors}")
endif()
if(NOT status EQUAL STATUS)
  message(FATAL_ERROR "The table exited with ${status} instead of ${STATUS}\n${errors}")
endif()
