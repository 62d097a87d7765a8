# Checks that the module held to SSE2 holds no AVX code at all: no instruction of its
# disassembly names a 256-bit register, so every test and benchmark run on it runs the
# piece rules of a processor without AVX2.
#
# cmake -DOBJDUMP=<objdump for the module> -DMODULE=<module file> -P check_no_avx.cmake

foreach(variable OBJDUMP MODULE)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

execute_process(COMMAND "${OBJDUMP}" -d --no-show-raw-insn "${MODULE}"
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -d ${MODULE} failed (${result}): ${errors}")
endif()
string(REGEX MATCHALL "[^\n]*%ymm[^\n]*" found "${listing}")
list(LENGTH found count)
if(count GREATER 0)
  list(GET found 0 first)
  message(FATAL_ERROR "${MODULE} holds ${count} instructions on 256-bit registers, such as:\n"
                      "${first}")
endif()
message(STATUS "${MODULE}: no AVX instruction")
