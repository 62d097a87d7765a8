# Checks that the project's one version shows unchanged wherever a reader meets it: the top
# entry of the changelog, the simulator's --version and, on Windows binaries (when windres is
# given), the version resources of the simulator and of the module (FileVersion and
# ProductVersion, as numbers and as text), which Explorer shows in the file properties.
#
# cmake -DVERSION=<major.minor.patch> -DCHANGELOG=<CHANGELOG.md> -DSIMULATOR=<program>
#       [-DEMULATOR=<runner of Windows programs>] [-DWINDRES=<windres> [-DMODULE=<dll>]]
#       -P check_version.cmake

foreach(variable VERSION CHANGELOG SIMULATOR)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()
if(NOT VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "version '${VERSION}' is not major.minor.patch")
endif()
set(numbers "${CMAKE_MATCH_1}, ${CMAKE_MATCH_2}, ${CMAKE_MATCH_3}, 0")

# The changelog's first released entry heading: "## [1.0.0] - 2026-12-24", below the heading
# "## [Unreleased]" of the changes still to come, if there is one.
file(STRINGS "${CHANGELOG}" headings REGEX "^## ")
list(FILTER headings EXCLUDE REGEX "^## \\[Unreleased\\]$")
if(NOT headings)
  message(FATAL_ERROR "${CHANGELOG} has no released entry")
endif()
list(GET headings 0 top)
if(NOT top MATCHES "^## \\[([^]]+)\\] - [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
  message(FATAL_ERROR "${CHANGELOG}: top entry '${top}' is not '## [VERSION] - YYYY-MM-DD'")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "${CHANGELOG}: top entry is ${CMAKE_MATCH_1}, the version is ${VERSION}")
endif()

execute_process(COMMAND ${EMULATOR} "${SIMULATOR}" --version
                OUTPUT_VARIABLE printed ERROR_VARIABLE errors RESULT_VARIABLE result)
string(STRIP "${printed}" printed)
if(NOT result EQUAL 0 OR NOT printed STREQUAL "orv-simulator ${VERSION}")
  message(FATAL_ERROR
          "${SIMULATOR} --version printed '${printed}' (exit ${result}, ${errors}), "
          "expected 'orv-simulator ${VERSION}'")
endif()

if(WINDRES)
  set(binaries "${SIMULATOR}")
  if(MODULE)
    list(APPEND binaries "${MODULE}")
  endif()
  foreach(binary IN LISTS binaries)
    execute_process(COMMAND "${WINDRES}" -i "${binary}" -O rc
                    OUTPUT_VARIABLE resources ERROR_VARIABLE errors RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "${WINDRES} -i ${binary} failed (${result}): ${errors}")
    endif()
    foreach(expected " FILEVERSION ${numbers}\n" " PRODUCTVERSION ${numbers}\n"
                     "VALUE \"FileVersion\", \"${VERSION}\"\n"
                     "VALUE \"ProductVersion\", \"${VERSION}\"\n")
      string(FIND "${resources}" "${expected}" at)
      if(at EQUAL -1)
        string(STRIP "${expected}" expected)
        message(FATAL_ERROR "${binary}: version resource lacks '${expected}':\n${resources}")
      endif()
    endforeach()
  endforeach()
endif()
message(STATUS "version ${VERSION} in ${CHANGELOG}, ${SIMULATOR} ${MODULE}")
