# The release package of the Windows build: what a test engineer receives, as install rules,
# and the CPack settings that zip it as OrvaneRx2Tx-<version>-win32.zip. scripts/package.sh
# builds it from a commit; `cpack` in a Windows build folder makes the same zip.
#
# The module is installed stripped, its debug information split into OrvaneRx2Tx.dll.debug
# and linked to it by name and checksum, so that a debugger reads a crash dump of a bench
# with it. With SOURCE_DATE_EPOCH set, every entry of the zip takes that time.
if(NOT MINGW OR NOT ORV_BUILD_TOOLS)
  return()
endif()

# Debug information of the module's own code, for the debug file; the code stays the same.
target_compile_options(OrvaneRx2Tx PRIVATE -g)
target_link_options(OrvaneRx2Tx PRIVATE -g)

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
install(FILES docs/users-guide.md LICENSE CHANGELOG.md DESTINATION . ${ORV_PACKAGE_COMPONENT})
# The notices that the licences of the libraries built into the binaries ask for: the
# cross compiler's C runtime with its threads library, and the simulator's command-line
# library. (The GCC runtime's exception asks for none.)
install(FILES /usr/share/doc/mingw-w64-i686-dev/copyright DESTINATION third-party
        RENAME mingw-w64.txt ${ORV_PACKAGE_COMPONENT})
install(FILES /usr/share/doc/libcli11-dev/copyright DESTINATION third-party
        RENAME CLI11.txt ${ORV_PACKAGE_COMPONENT})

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
