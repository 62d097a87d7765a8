# Runs the validator on one mutant. Passes when the validator reports a violation, or when
# the mutant crashes the host process running it; fails when the mutant passes.
execute_process(COMMAND ${VALIDATOR} --module ${MODULE} --seeds ${SEEDS} --ops ${OPS} --quiet
                        --shrink-budget 200
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
message("${output}${errors}")
if(output MATCHES ", [1-9][0-9]* violation\\(s\\) in")
  return()
endif()
if(NOT status MATCHES "^[0-9]+$")
  message("the mutant crashed the host: ${status}")
  return()
endif()
message(FATAL_ERROR "the validator passed the mutant (exit status ${status})")
