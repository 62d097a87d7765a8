# Runs one suite on a module built with a fault put in (cmake/mutant.cmake), or on the kernel
# tests built on its piece rules, and succeeds only if the suite catches the fault. A module
# that cannot be loaded proves nothing and fails.
#
# cmake -DSUITE=module_tests|fault_injection -DPROGRAM=<tests> -DMODULE=<module>
#       -DFILTER=<filter> -P ...
#   the tests that the GoogleTest filter selects, run on the module, must fail: a failed
#   test, a failure of the program or a sanitizer's report; a filter that selects no test
#   fails.
# cmake -DSUITE=kernel_tests -DPROGRAM=<kernel tests> -DFILTER=<filter> -P ...
#   the same for the kernel tests built on the mutant's piece rules.
# cmake -DSUITE=module_tests_without_avx2|kernel_tests_without_avx2 ... -DQEMU=<qemu-x86_64>
#       -DQEMU_CPU=<processor without AVX2> -P ...
#   the same, run on the emulated processor; the kernel tests expect the SSE2 kernels there.
#   The same for module_tests_avx_without_avx2 and kernel_tests_avx_without_avx2.
# cmake -DSUITE=no_avx -DPROGRAM=<objdump> -DMODULE=<module> -DCHECK=<check_no_avx.cmake> -P ...
#   the check for AVX instructions must find some in the module.
# cmake -DSUITE=validator -DPROGRAM=<orv-validate> -DMODULE=<module> -DSEEDS=<n> -DOPS=<n> -P ...
#   the validator must report a violation, or the module crash the host running it.
# cmake -DSUITE=explore -DPROGRAM=<orv-validate> -DMODULE=<module> -DDEPTH=<n> -DWORKERS=<n>
#       -DFRESH=ON|OFF -P ...
#   the exploration to that depth, from a reset module unless FRESH, must report a violation
#   (or the module crash the host), and the shortest plan it prints must show a violation
#   again when replayed with --plan on a module started the same way.

set(required SUITE PROGRAM)
if(SUITE MATCHES "^(module_tests|module_tests(_avx)?_without_avx2|fault_injection|no_avx|validator|explore)$")
  list(APPEND required MODULE)
endif()
foreach(variable IN LISTS required)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()
set(emulator)
if(SUITE MATCHES "_without_avx2$")
  if(NOT QEMU OR NOT QEMU_CPU)
    message(FATAL_ERROR "qemu-x86_64 not found: install qemu-user (scripts/install-deps.sh)")
  endif()
  set(emulator "${QEMU}" -cpu "${QEMU_CPU}")
endif()

if(SUITE MATCHES "^(module_tests|module_tests(_avx)?_without_avx2|fault_injection)$")
  set(command ${emulator} "${PROGRAM}" "--module=${MODULE}" "--gtest_filter=${FILTER}")
elseif(SUITE STREQUAL "kernel_tests")
  set(command "${PROGRAM}" "--gtest_filter=${FILTER}")
elseif(SUITE MATCHES "^kernel_tests(_avx)?_without_avx2$")
  set(command ${emulator} "${PROGRAM}" --expect-kernels=sse2 "--gtest_filter=${FILTER}")
elseif(SUITE STREQUAL "no_avx")
  set(command "${CMAKE_COMMAND}" "-DOBJDUMP=${PROGRAM}" "-DMODULE=${MODULE}" -P "${CHECK}")
elseif(SUITE STREQUAL "validator")
  set(command "${PROGRAM}" --module "${MODULE}" --seeds ${SEEDS} --ops ${OPS} --quiet
              --shrink-budget 200)
elseif(SUITE STREQUAL "explore")
  set(reset --from-reset)
  if(FRESH)
    set(reset)
  endif()
  set(command "${PROGRAM}" --module "${MODULE}" --explore ${reset} --depth ${DEPTH}
              --workers ${WORKERS} --quiet)
else()
  message(FATAL_ERROR "no suite is named ${SUITE}")
endif()

execute_process(COMMAND ${command}
                OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result)
set(all "${output}${errors}")

if(all MATCHES "cannot load module")
  message(FATAL_ERROR "the faulty module did not load, so nothing was tested:\n${all}")
endif()

if(SUITE MATCHES "^(validator|explore)$")
  message("${all}")
  # A program that never ran leaves no status, and proves nothing.
  if(result STREQUAL "")
    message(FATAL_ERROR "${PROGRAM} did not run")
  endif()
  if(NOT result MATCHES "^[0-9]+$")
    message("the mutant crashed the host: ${result}")
    return()
  endif()
  if(NOT output MATCHES ", [1-9][0-9]* violation\\(s\\) in")
    message(FATAL_ERROR "the ${SUITE} run passed the mutant (exit status ${result})")
  endif()
  if(SUITE STREQUAL "validator")
    return()
  endif()
  # A reset module that acts on a plan otherwise than it did before carries something over
  # from the plans it ran in between, which the reset did not clear: the finding stands, but
  # the plan alone does not show it again.
  if(output MATCHES "VIOLATION replaying a plan that ran clean before")
    message(STATUS "caught: the reset module depends on the plans run before it")
    return()
  endif()
  # The exploration's shortest plan, replayed on a module started the same way.
  set(step "(rx|tx|host|script)\\.[^\n]*\n")
  string(REGEX MATCH "\nplan contentSeed=[^\n]*\n(  [^\n]*\n|${step})*" plan "${output}")
  if(NOT plan)
    message(FATAL_ERROR "the exploration printed no plan")
  endif()
  get_filename_component(directory "${MODULE}" DIRECTORY)
  file(WRITE "${directory}/shortest.plan" "${plan}")
  execute_process(COMMAND "${PROGRAM}" --module "${MODULE}" --plan "${directory}/shortest.plan"
                          ${reset} --quiet --shrink-budget 0
                  RESULT_VARIABLE replayed OUTPUT_VARIABLE again ERROR_VARIABLE againErrors)
  if(NOT again MATCHES ", 1 violation\\(s\\) in" AND replayed MATCHES "^[0-9]+$")
    message(FATAL_ERROR "the shortest plan replayed clean:\n${again}${againErrors}")
  endif()
  return()
endif()

if(SUITE STREQUAL "no_avx")
  if(NOT result EQUAL 0 AND all MATCHES "holds[ \t\n]+[0-9]+[ \t\n]+AVX[ \t\n]+instructions")
    message(STATUS "caught: ${all}")
    return()
  endif()
  message(FATAL_ERROR "the check finds no AVX instruction in ${MODULE} (${result}):\n${all}")
endif()

if(NOT all MATCHES "\\[==========\\] [1-9][0-9]* tests? from" AND result EQUAL 0)
  message(FATAL_ERROR "the filter ${FILTER} selects no test:\n${all}")
endif()
if(result EQUAL 0)
  message(FATAL_ERROR "the tests ${FILTER} pass on the fault (${PROGRAM} ${MODULE}):\n${all}")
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
