# Runs the validator on one mutant: random plans from SEEDS seeds of OPS steps, or, with
# DEPTH, the exploration to that depth with WORKERS processes, from a reset module unless
# FRESH, whose shortest plan must then show a violation again when replayed with --plan on
# a module of the same kind. Passes when the validator reports a violation, or when the
# mutant crashes the host process running it; fails when the mutant passes.
set(reset --from-reset)
if(FRESH)
  set(reset)
endif()
if(DEPTH)
  execute_process(COMMAND ${VALIDATOR} --module ${MODULE} --explore ${reset} --depth ${DEPTH}
                          --workers ${WORKERS} --quiet
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
else()
  execute_process(COMMAND ${VALIDATOR} --module ${MODULE} --seeds ${SEEDS} --ops ${OPS} --quiet
                          --shrink-budget 200
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
endif()
message("${output}${errors}")
if(output MATCHES ", [1-9][0-9]* violation\\(s\\) in")
  if(DEPTH)
    set(step "(rx|tx|host|script)\\.[^\n]*\n")
    string(REGEX MATCH "\nplan contentSeed=[^\n]*\n(  [^\n]*\n|${step})*" plan "${output}")
    if(NOT plan)
      message(FATAL_ERROR "the exploration printed no plan")
    endif()
    get_filename_component(directory ${MODULE} DIRECTORY)
    file(WRITE ${directory}/shortest.plan "${plan}")
    execute_process(COMMAND ${VALIDATOR} --module ${MODULE} --plan ${directory}/shortest.plan
                            ${reset} --quiet --shrink-budget 0
                    RESULT_VARIABLE replayed OUTPUT_VARIABLE again ERROR_VARIABLE againErrors)
    if(NOT again MATCHES ", 1 violation\\(s\\) in" AND replayed MATCHES "^[0-9]+$")
      message(FATAL_ERROR "the shortest plan replayed clean:\n${again}${againErrors}")
    endif()
  endif()
  return()
endif()
if(NOT status MATCHES "^[0-9]+$")
  message("the mutant crashed the host: ${status}")
  return()
endif()
message(FATAL_ERROR "the validator passed the mutant (exit status ${status})")
