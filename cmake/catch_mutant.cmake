# Runs one suite on a module built with a fault put in (cmake/mutant.cmake), and succeeds
# only if the suite catches the fault. A module that cannot be loaded proves nothing and
# fails.
#
# cmake -DSUITE=module_tests -DPROGRAM=<orv_tests> -DMODULE=<module> -DFILTER=<filter> -P ...
#   the tests that the GoogleTest filter selects must fail: a failed test, a failure of the
#   program or a sanitizer's report; a filter that selects no test fails.
# cmake -DSUITE=validator -DPROGRAM=<orv-validate> -DMODULE=<module> -DSEEDS=<n> -DOPS=<n> -P ...
#   the validator must report a violation, or the module crash the host running it.

foreach(variable SUITE PROGRAM MODULE)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

if(SUITE STREQUAL "module_tests")
  set(arguments "--module=${MODULE}" "--gtest_filter=${FILTER}")
elseif(SUITE STREQUAL "validator")
  set(arguments --module ${MODULE} --seeds ${SEEDS} --ops ${OPS} --quiet --shrink-budget 200)
else()
  message(FATAL_ERROR "no suite is named ${SUITE}")
endif()

execute_process(COMMAND "${PROGRAM}" ${arguments}
                OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result)
set(all "${output}${errors}")

if(all MATCHES "cannot load module")
  message(FATAL_ERROR "the faulty module did not load, so nothing was tested:\n${all}")
endif()

if(SUITE STREQUAL "validator")
  message("${all}")
  if(output MATCHES ", [1-9][0-9]* violation\\(s\\) in")
    return()
  endif()
  if(NOT result MATCHES "^[0-9]+$")
    message("the mutant crashed the host: ${result}")
    return()
  endif()
  message(FATAL_ERROR "the validator passed the mutant (exit status ${result})")
endif()

if(NOT all MATCHES "\\[==========\\] [1-9][0-9]* tests? from" AND result EQUAL 0)
  message(FATAL_ERROR "the filter ${FILTER} selects no test:\n${all}")
endif()
if(result EQUAL 0)
  message(FATAL_ERROR "the tests ${FILTER} pass on the faulty module ${MODULE}:\n${all}")
endif()
# The failed tests by name, once each.
string(REGEX MATCHALL "\\[  FAILED  \\] [^ ,\n]+" failed "${output}")
list(TRANSFORM failed REPLACE "^\\[  FAILED  \\] " "")
list(FILTER failed EXCLUDE REGEX "^[0-9]+$")
list(REMOVE_DUPLICATES failed)
list(JOIN failed "\n" failed)
if(all MATCHES "ERROR: AddressSanitizer|runtime error:")
  string(APPEND failed "\nthe program stopped on a sanitizer's report")
endif()
message(STATUS "caught (${result}):\n${failed}")
