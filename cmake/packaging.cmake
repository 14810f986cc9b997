# Installation (the commands, their manual pages and documents, and the library with its public
# headers, CMake package and pkg-config file for embedding) and the Debian packages.
# The library, its CMake package and pkg-config file go in the multiarch folder on Debian
# (lib/x86_64-linux-gnu), where the compilers and pkg-config also look under /usr/local and where
# cross builds find them; GNUInstallDirs chooses it only for the prefix /usr. A value the builder
# gave stays; the plain "lib" that GNUInstallDirs left in an older build folder does not.
get_property(VESK_LIBDIR_HELP CACHE CMAKE_INSTALL_LIBDIR PROPERTY HELPSTRING)
if(CMAKE_LIBRARY_ARCHITECTURE AND (NOT DEFINED CMAKE_INSTALL_LIBDIR OR
   (CMAKE_INSTALL_LIBDIR STREQUAL "lib" AND VESK_LIBDIR_HELP STREQUAL "Object code libraries (lib)")))
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE}
      CACHE PATH "Object code libraries (LIBDIR)" FORCE)
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(vesk PROPERTIES OUTPUT_NAME veskverify EXPORT_NAME vesk)
target_compile_features(vesk PUBLIC cxx_std_17)
# An embedding program includes <veskverify/veskverify.h> from <prefix>/include and nothing else.
target_include_directories(vesk INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

# The package's names and terms; the builder sets them (-DVESK_PACKAGE_MAINTAINER=... and so on).
set(VESK_PACKAGE_MAINTAINER "veskverify maintainers <maintainers@example.org>"
    CACHE STRING "Maintainer named in the Debian package and its changelog")
string(TIMESTAMP VESK_YEAR "%Y" UTC)
set(VESK_PACKAGE_COPYRIGHT "${VESK_YEAR} veskverify authors"
    CACHE STRING "Copyright holders named in the package's copyright file")
# The source tree states no licence, so the copyright file names a placeholder until the builder
# names the real terms.
set(VESK_PACKAGE_LICENSE "veskverify-unstated" CACHE STRING
    "Short licence name in the package's copyright file")
set(VESK_PACKAGE_LICENSE_TEXT
    "The source tree states no licence terms; whoever builds the package names them with\\n-DVESK_PACKAGE_LICENSE=<short name> and -DVESK_PACKAGE_LICENSE_TEXT=<text>."
    CACHE STRING "Licence text in the package's copyright file, a \\n between lines")
# The one version: project(VERSION) gives the package's, the manual page's and the changelog's.
# --version shows the release label instead, which need not start with a digit.
set(VESK_DOC_DIR ${CMAKE_BINARY_DIR}/doc)
configure_file(doc/veskverify.1.in ${VESK_DOC_DIR}/veskverify.1 @ONLY)
configure_file(doc/veskaudit.1.in ${VESK_DOC_DIR}/veskaudit.1 @ONLY)
string(TIMESTAMP VESK_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(cmake/debian/changelog.in ${VESK_DOC_DIR}/changelog @ONLY)
string(REPLACE "\\n" "\n" VESK_LICENSE_LINES "${VESK_PACKAGE_LICENSE_TEXT}")
string(REGEX REPLACE "\n\n" "\n.\n" VESK_LICENSE_LINES "${VESK_LICENSE_LINES}")
string(REPLACE "\n" "\n " VESK_LICENSE_LINES " ${VESK_LICENSE_LINES}")
set(VESK_PACKAGE_LICENSE_TEXT_SAVED "${VESK_PACKAGE_LICENSE_TEXT}")
set(VESK_PACKAGE_LICENSE_TEXT "${VESK_LICENSE_LINES}")
configure_file(cmake/debian/copyright.in ${VESK_DOC_DIR}/copyright @ONLY)
set(VESK_PACKAGE_LICENSE_TEXT "${VESK_PACKAGE_LICENSE_TEXT_SAVED}")
# Compressed as Debian installs them: gzip -9n, no name or time stamp inside.
find_program(VESK_GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT ${VESK_DOC_DIR}/veskverify.1.gz ${VESK_DOC_DIR}/veskaudit.1.gz ${VESK_DOC_DIR}/changelog.gz
  COMMAND ${VESK_GZIP} -9nf -k ${VESK_DOC_DIR}/veskverify.1 ${VESK_DOC_DIR}/veskaudit.1
          ${VESK_DOC_DIR}/changelog
  DEPENDS ${VESK_DOC_DIR}/veskverify.1 ${VESK_DOC_DIR}/veskaudit.1 ${VESK_DOC_DIR}/changelog
  COMMENT "Compressing the manual pages and the changelog")
add_custom_target(vesk_docs ALL DEPENDS ${VESK_DOC_DIR}/veskverify.1.gz
                  ${VESK_DOC_DIR}/veskaudit.1.gz ${VESK_DOC_DIR}/changelog.gz)

install(TARGETS veskverify veskaudit RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES ${VESK_DOC_DIR}/veskverify.1.gz ${VESK_DOC_DIR}/veskaudit.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT runtime)
install(FILES README.md RECORDS.md ${VESK_DOC_DIR}/copyright ${VESK_DOC_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
# The examples the documents run, so that they run the same in the installed documents. The
# disclosed evaluation holds the same key, export and sidecar as the top-level and records
# examples; each is installed once, as a regular file in the evaluation (whose intake refuses
# links), and linked from the other place: a symbolic link where the reader follows one, a hard
# link for the sidecar, which records mode reads only from a regular file.
install(FILES examples/export.jsonl examples/other.pub examples/witness-trust.json
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT runtime)
install(DIRECTORY examples/evaluation examples/continuity examples/audit
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT runtime)
set(VESK_EXAMPLES ${CMAKE_INSTALL_DOCDIR}/examples)
string(CONFIGURE [[
  set(ex "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/@VESK_EXAMPLES@")
  file(MAKE_DIRECTORY "${ex}/records")
  file(CREATE_LINK evaluation/evidence/ledger.pub "${ex}/log.pub" SYMBOLIC)
  file(CREATE_LINK ../evaluation/evidence/export.jsonl "${ex}/records/export.jsonl" SYMBOLIC)
  file(CREATE_LINK "${ex}/evaluation/evidence/records.jsonl" "${ex}/records/records.jsonl")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${ex}/log.pub" "${ex}/records/export.jsonl"
       "${ex}/records/records.jsonl")
]] VESK_LINK_EXAMPLES @ONLY)
install(CODE "${VESK_LINK_EXAMPLES}" COMPONENT runtime)

install(TARGETS vesk EXPORT veskverifyTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
# --strip leaves static libraries alone (stripping all symbols would leave nothing to link
# against), so the installed archive loses only its debug information and compiler notes here,
# with --strip and in the packages; the build tree keeps them.
string(CONFIGURE [[
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND "@CMAKE_STRIP@" --strip-debug --remove-section=.comment
      "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_LIBDIR@/$<TARGET_FILE_NAME:vesk>"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
]] VESK_STRIP_LIBRARY @ONLY)
install(CODE "${VESK_STRIP_LIBRARY}" COMPONENT development)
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

# `make package`: two Debian packages. veskverify holds the commands, their manual pages and
# documents (the runtime component); veskverify-dev the static library, the public headers, the
# CMake package and the pkg-config file (the development component), with a copyright file and
# changelog of its own, which `make install` leaves out.
install(FILES ${VESK_DOC_DIR}/copyright ${VESK_DOC_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/veskverify-dev COMPONENT development
        EXCLUDE_FROM_ALL)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME veskverify)
set(CPACK_PACKAGE_CONTACT ${VESK_PACKAGE_MAINTAINER})
# Each description: its summary line, then the extended description, whose lines CPack indents
# and whose empty line it marks (no CPACK_PACKAGE_DESCRIPTION_SUMMARY, which would go in front of
# both).
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "offline verifier for tamper-evident audit-log exports
veskverify checks an exported audit log without contacting the service that
wrote it: the hash chain over every entry, the signed tree head and its
Merkle root, gaps and tombstones, shred events, and the anchors with their
time-stamp tokens and witness countersignatures. It also re-seals record
sidecars against their export and checks disclosed evaluation bundles, and
veskaudit checks that a later export of a log extends an earlier one.

Each run prints a short report or a JSON result record, with an exit status
that tells a verified export from a failed one.")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "static library and headers to embed the veskverify checks
The library that veskverify and veskaudit are built on, for programs that
verify audit-log exports themselves: the public headers (C++17 or later),
the static library, a CMake package (find_package(veskverify)) and a
pkg-config file. Programs linking it also link OpenSSL's libcrypto.")
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME veskverify)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME veskverify-dev)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# Dependencies from the libraries the binary links (libssl3 for libcrypto, and the C and C++
# runtimes every Debian system has); the library needs OpenSSL's headers and libcrypto to link.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libssl-dev (>= 3)")
include(CPack)
