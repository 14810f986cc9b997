# Installation (the command, its manual page and documents, and the library with its public
# header, CMake package and pkg-config file for embedding) and the Debian package.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(vesk PROPERTIES OUTPUT_NAME veskverify EXPORT_NAME vesk)
target_compile_features(vesk PUBLIC cxx_std_17)
# An embedding program includes <veskverify/veskverify.h> from <prefix>/include and nothing else.
target_include_directories(vesk INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS veskverify RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES doc/veskverify.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
install(FILES README.md RECORDS.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
# The examples the documents run, so that they run the same in the installed documents.
install(FILES examples/export.jsonl examples/log.pub examples/other.pub
              examples/witness-trust.json
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT runtime)
install(DIRECTORY examples/records examples/evaluation DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        COMPONENT runtime)

install(TARGETS vesk EXPORT veskverifyTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
# The public headers, which include only standard headers and each other; nothing from src/.
install(DIRECTORY include/veskverify DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT development FILES_MATCHING PATTERN "*.h")
set(VESK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/veskverify)
install(EXPORT veskverifyTargets NAMESPACE veskverify:: DESTINATION ${VESK_CMAKE_DIR}
        COMPONENT development)
configure_package_config_file(cmake/veskverifyConfig.cmake.in
  ${CMAKE_BINARY_DIR}/veskverifyConfig.cmake INSTALL_DESTINATION ${VESK_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/veskverifyConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
file(RELATIVE_PATH VESK_PC_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" VESK_PC_PREFIX "${VESK_PC_PREFIX}")
configure_file(cmake/veskverify.pc.in ${CMAKE_BINARY_DIR}/veskverify.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/veskverifyConfig.cmake
              ${CMAKE_BINARY_DIR}/veskverifyConfigVersion.cmake
        DESTINATION ${VESK_CMAKE_DIR} COMPONENT development)
install(FILES ${CMAKE_BINARY_DIR}/veskverify.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT development)

# `make package`: one Debian package with the command, its manual page and documents (the
# runtime component); the library and headers are installed with `cmake --install` instead.
set(VESK_PACKAGE_CONTACT "veskverify maintainers <veskverify@invalid>"
    CACHE STRING "Maintainer named in the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME veskverify)
set(CPACK_PACKAGE_CONTACT ${VESK_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "offline verifier for tamper-evident audit-log exports")
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};runtime;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Dependencies from the libraries the binary links (libssl3 for libcrypto, and the C and C++
# runtimes every Debian system has).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
