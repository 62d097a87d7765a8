# Checks that the module held to SSE2 holds no AVX code at all: no instruction of its
# disassembly is VEX or EVEX encoded (their mnemonics begin with "v", also where they work on
# 128-bit registers) or names a 256-bit or 512-bit register, so every test and benchmark run
# on it runs the piece rules of a processor without AVX2.
#
# cmake -DOBJDUMP=<objdump for the module> -DMODULE=<module file> -P check_no_avx.cmake
#
# OBJDUMP is GNU objdump or llvm-objdump: both list an instruction as its address, a colon,
# blanks or a tab, and the mnemonic.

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
# The instructions whose mnemonic begins with "v" without being AVX: segment verification
# and the virtualisation extensions.
string(CONCAT not_avx "^(verr|verw|vmcall|vmclear|vmfunc|vmlaunch|vmload|vmmcall|vmptrld|"
                     "vmptrst|vmread|vmresume|vmrun|vmsave|vmwrite|vmxoff|vmxon)$")
string(REGEX MATCHALL "\n[ ]*[0-9a-f]+:[ \t]+v[^\n]*" v_lines "${listing}")
string(REGEX MATCHALL "\n[^\n]*%[yz]mm[0-9][^\n]*" wide_lines "${listing}")
set(found)
foreach(line IN LISTS v_lines wide_lines)
  string(REGEX REPLACE "^\n[ ]*[0-9a-f]+:[ \t]+([^ \t]*).*$" "\\1" mnemonic "${line}")
  if(mnemonic MATCHES "${not_avx}" AND NOT line MATCHES "%[yz]mm[0-9]")
    continue()
  endif()
  string(STRIP "${line}" line)
  list(APPEND found "${line}")
endforeach()
list(REMOVE_DUPLICATES found)
list(LENGTH found count)
if(count GREATER 0)
  list(GET found 0 first)
  message(FATAL_ERROR "${MODULE} holds ${count} AVX instructions, such as:\n${first}")
endif()
message(STATUS "${MODULE}: no AVX instruction")
