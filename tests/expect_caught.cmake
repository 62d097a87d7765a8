# Runs the module's tests on a module built with a fault put in, and succeeds only if they
# catch it: the test program ends with a failure, a failed test or a sanitizer's report. A
# module that cannot be loaded or a filter that selects no test proves nothing and fails.
#
# cmake -DTESTS=<orv_tests> -DMODULE=<faulty module> -DFILTER=<test filter> -P expect_caught.cmake

foreach(variable TESTS MODULE FILTER)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

execute_process(COMMAND "${TESTS}" "--module=${MODULE}" "--gtest_filter=${FILTER}"
                OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result)
set(all "${output}${errors}")

if(all MATCHES "cannot load module")
  message(FATAL_ERROR "the faulty module did not load, so nothing was tested:\n${all}")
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
