# Checks the export and import tables of the built 32-bit Windows module, as the host's
# loader sees them: exactly the exports its module-definition file names (the entry points
# and the script functions of the list, which the module tests check the file against), by
# their undecorated names, and imports from Windows system DLLs only, so the module loads on
# a machine without a compiler's runtime; and that the loader is asked to place it at a
# random address (ASLR) and to keep its data from being run (DEP).
#
# cmake -DOBJDUMP=<i686 objdump> -DMODULE=<OrvaneRx2Tx.dll> [-DDEFINITION=<OrvaneRx2Tx.def>]
#       -P check_dll_exports.cmake
# Without DEFINITION, the module-definition file of the sources this script stands in.

foreach(variable OBJDUMP MODULE)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()
if(NOT DEFINITION)
  get_filename_component(DEFINITION "${CMAKE_CURRENT_LIST_DIR}/../module/OrvaneRx2Tx.def"
                         ABSOLUTE)
endif()

execute_process(COMMAND "${OBJDUMP}" -p "${MODULE}"
                OUTPUT_VARIABLE dump ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${MODULE} failed (${result}): ${errors}")
endif()

# Exports: the entries of the name pointer table, "[   0] Name", up to the blank line
# that ends it.
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${MODULE} has no export name table")
endif()
string(SUBSTRING "${dump}" ${start} -1 names_section)
string(FIND "${names_section}" "\n\n" end)
string(SUBSTRING "${names_section}" 0 ${end} names_section)
string(REGEX MATCHALL "\n[ \t]*\\[ *[0-9]+\\] [^\n]*" entries "${names_section}")
set(exports "")
foreach(entry IN LISTS entries)
  # The name is the entry's last word, whatever columns this objdump prints before it.
  string(STRIP "${entry}" name)
  string(REGEX REPLACE ".*[ \t]" "" name "${name}")
  list(APPEND exports "${name}")
endforeach()
list(SORT exports)

# Expected: the first word of every line of the definition's EXPORTS section.
file(STRINGS "${DEFINITION}" definition_lines)
set(expected_exports "")
set(in_exports FALSE)
foreach(line IN LISTS definition_lines)
  if(line MATCHES "^[ \t]*(EXPORTS|LIBRARY|NAME)([ \t]|$)")
    set(in_exports FALSE)
    if(CMAKE_MATCH_1 STREQUAL "EXPORTS")
      set(in_exports TRUE)
    endif()
  elseif(in_exports AND line MATCHES "^[ \t]*([A-Za-z_][A-Za-z0-9_@]*)")
    list(APPEND expected_exports "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT expected_exports)
  message(FATAL_ERROR "${DEFINITION} names no exports")
endif()
list(SORT expected_exports)
if(NOT exports STREQUAL expected_exports)
  message(FATAL_ERROR "exports of ${MODULE}: [${exports}], expected exactly [${expected_exports}]")
endif()

# Imports: every "DLL Name:" of the import tables must be a system DLL.
set(system_dlls
    "(kernel32|user32|advapi32|msvcrt|ntdll|ws2_32|shell32|ole32|oleaut32|gdi32|bcrypt|ucrtbase)")
string(REGEX MATCHALL "DLL Name: [^\n]+" import_lines "${dump}")
set(imports "")
set(foreign "")
foreach(line IN LISTS import_lines)
  string(REGEX REPLACE "^DLL Name: *" "" name "${line}")
  string(STRIP "${name}" name)
  list(APPEND imports "${name}")
  string(TOLOWER "${name}" lower)
  if(NOT lower MATCHES "^${system_dlls}\\.dll$" AND NOT lower MATCHES "^api-ms-win-[a-z0-9-]+\\.dll$")
    list(APPEND foreign "${name}")
  endif()
endforeach()
if(NOT imports)
  message(FATAL_ERROR "${MODULE} shows no import table")
endif()
if(foreign)
  message(FATAL_ERROR "${MODULE} imports non-system DLLs: [${foreign}] (all imports: [${imports}])")
endif()

# The loader's flags: DYNAMIC_BASE (0x40) and NX_COMPAT (0x100) of DllCharacteristics.
if(NOT dump MATCHES "\nDllCharacteristics[ \t]+([0-9a-fA-F]+)")
  message(FATAL_ERROR "${MODULE} shows no DllCharacteristics")
endif()
set(characteristics ${CMAKE_MATCH_1})
math(EXPR missing "(0x${characteristics} & 0x140) ^ 0x140")
if(NOT missing EQUAL 0)
  message(FATAL_ERROR
          "${MODULE}: DllCharacteristics ${characteristics} lack DYNAMIC_BASE or NX_COMPAT")
endif()
message(STATUS "exports [${exports}], imports [${imports}], DllCharacteristics ${characteristics}")
