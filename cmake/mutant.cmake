# Mutants: the module built from its own sources with one fault put into one file (a source
# or a header), for the test suites that must catch that fault.
#
# orv_mutant_module(<test> <file> <from> <to> <result-var> [DEFINITIONS <definition>...])
#
# Builds the module with the one place `from` in `file` replaced by `to`, with the product's
# options, as OrvaneRx2Tx.so in a directory of its own under mutants/, so that its lines carry
# the product's name, and sets <result-var> to the module's target. When `from` is no longer
# found exactly once in `file`, it builds nothing, adds the test <test> failing with a note to
# bring the mutant up to date, and sets <result-var> empty. Native builds only.

include_guard(GLOBAL)

function(orv_mutant_module test file from to result)
  cmake_parse_arguments(PARSE_ARGV 5 MUTANT "" "" "DEFINITIONS")
  set(${result} "" PARENT_SCOPE)
  get_target_property(orv_mutant_sources OrvaneRx2Tx SOURCES)
  get_target_property(orv_mutant_options OrvaneRx2Tx COMPILE_OPTIONS)
  get_target_property(orv_mutant_libraries OrvaneRx2Tx LINK_LIBRARIES)
  get_target_property(orv_mutant_ipo OrvaneRx2Tx INTERPROCEDURAL_OPTIMIZATION_RELEASE)
  file(READ ${CMAKE_SOURCE_DIR}/${file} text)
  string(LENGTH "${text}" text_length)
  string(LENGTH "${from}" from_length)
  string(REPLACE "${from}" "" rest "${text}")
  string(LENGTH "${rest}" rest_length)
  math(EXPR found "(${text_length} - ${rest_length}) / ${from_length}")
  if(NOT found EQUAL 1)
    add_test(NAME ${test} COMMAND ${CMAKE_COMMAND} -E echo
             "mutant ${test}: '${from}' is found ${found} times in ${file} instead of once")
    set_tests_properties(${test} PROPERTIES PASS_REGULAR_EXPRESSION "^$")
    return()
  endif()
  string(REPLACE "${from}" "${to}" text "${text}")
  set(directory ${CMAKE_BINARY_DIR}/mutants/${test})
  file(WRITE ${directory}/src/${file}.new "${text}")
  configure_file(${directory}/src/${file}.new ${directory}/src/${file} COPYONLY)
  set(sources)
  foreach(source IN LISTS orv_mutant_sources)
    if(source STREQUAL file)
      list(APPEND sources ${directory}/src/${file})
    else()
      list(APPEND sources ${CMAKE_SOURCE_DIR}/${source})
    endif()
  endforeach()
  set(target mutant_${test})
  add_library(${target} MODULE ${sources})
  # A mutated header is found before the original.
  target_include_directories(${target} BEFORE PRIVATE ${directory}/src)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  if(MUTANT_DEFINITIONS)
    target_compile_definitions(${target} PRIVATE ${MUTANT_DEFINITIONS})
  endif()
  if(orv_mutant_options)
    target_compile_options(${target} PRIVATE ${orv_mutant_options})
  endif()
  # A fault often leaves a variable or routine unused; a mutant's warnings are no finding.
  target_compile_options(${target} PRIVATE -w)
  if(orv_mutant_libraries)
    target_link_libraries(${target} PRIVATE ${orv_mutant_libraries})
  endif()
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME OrvaneRx2Tx
                        CXX_VISIBILITY_PRESET hidden LIBRARY_OUTPUT_DIRECTORY ${directory})
  if(orv_mutant_ipo)
    set_target_properties(${target} PROPERTIES INTERPROCEDURAL_OPTIMIZATION_RELEASE ON)
  endif()
  set(${result} ${target} PARENT_SCOPE)
endfunction()
