# The release package of the Windows build: what a test engineer receives, as install rules,
# and the CPack settings that zip it as OrvaneRx2Tx-<version>-win32.zip. scripts/package.sh
# builds it from a commit; `cpack` in a Windows build folder makes the same zip.
#
# The module is installed stripped, its debug information split into OrvaneRx2Tx.dll.debug
# and linked to it by name and checksum, so that a debugger reads a crash dump of a bench
# with it. The text files are written for Windows and the user's guide also as an HTML page
# (cmake/package-text.cmake). With SOURCE_DATE_EPOCH set, every entry of the zip takes that
# time.
if(NOT MINGW OR NOT ORV_BUILD_TOOLS)
  return()
endif()

# Debug information of the module's own code, for the debug file; the code stays the same.
# DWARF 4: in DWARF 5 line tables, the linker's optimisation names the first line of some
# functions after its own artificial unit, not after the source file they are in.
target_compile_options(OrvaneRx2Tx PRIVATE -gdwarf-4)
target_link_options(OrvaneRx2Tx PRIVATE -gdwarf-4)

find_program(ORV_PANDOC pandoc DOC "Markdown converter for the package's HTML guide")

# Everything is one component: CPack writes a component's files in sorted order, not in the
# order the file system lists them.
set(ORV_PACKAGE_COMPONENT COMPONENT package)
install(PROGRAMS $<TARGET_FILE:OrvaneRx2Tx> $<TARGET_FILE:orv-simulator> DESTINATION .
        ${ORV_PACKAGE_COMPONENT})
install(CODE "
  set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  foreach(step \"${CMAKE_OBJCOPY};--only-keep-debug;OrvaneRx2Tx.dll;OrvaneRx2Tx.dll.debug\"
               \"${CMAKE_STRIP};--strip-all;OrvaneRx2Tx.dll;orv-simulator.exe\"
               \"${CMAKE_OBJCOPY};--add-gnu-debuglink=OrvaneRx2Tx.dll.debug;OrvaneRx2Tx.dll\")
    execute_process(COMMAND \${step} WORKING_DIRECTORY \"\${root}\" COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
" ${ORV_PACKAGE_COMPONENT})
# The text files, each as source and name in the package. The notices are those that the
# licences of the libraries built into the binaries ask for: the cross compiler's C runtime
# with its threads library (in the module and the simulator) and the command-line library
# (in the simulator only). The GCC runtime's exception asks for none.
set(ORV_PACKAGE_TEXTS
  "${CMAKE_SOURCE_DIR}/docs/users-guide.md" users-guide.md
  "${CMAKE_SOURCE_DIR}/CHANGELOG.md" CHANGELOG.md
  "${CMAKE_SOURCE_DIR}/LICENSE" LICENSE.txt
  /usr/share/doc/mingw-w64-i686-dev/copyright third-party/mingw-w64.txt
  /usr/share/doc/libcli11-dev/copyright third-party/CLI11.txt)
install(CODE "
  set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/package-text.cmake\")
  set(texts \"${ORV_PACKAGE_TEXTS}\")
  while(texts)
    list(POP_FRONT texts source name)
    orv_write_package_text(\"\${source}\" \"\${root}/\${name}\")
  endwhile()
  if(NOT EXISTS \"${ORV_PANDOC}\")
    message(FATAL_ERROR \"The package's HTML guide needs pandoc (scripts/install-deps.sh)\")
  endif()
  orv_write_package_guide(\"${ORV_PANDOC}\" \"${CMAKE_CURRENT_LIST_DIR}/package-guide.html\"
                          \"${CMAKE_SOURCE_DIR}/docs/users-guide.md\" \"\${root}/users-guide.html\")
" ${ORV_PACKAGE_COMPONENT})

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win32)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL package)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package-normalise.cmake)
include(CPack)
