# What `cmake --install` (and `make install PREFIX=...`) puts under the prefix, and the Debian
# package that `cpack -G DEB` builds from the same rules.
include(GNUInstallDirs)

install(TARGETS joinbul3 boardwriter RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The station tool joins the board writer when its target exists.
if(TARGET boardstation)
  install(TARGETS boardstation RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${CMAKE_SOURCE_DIR}/man/joinbul3.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Debian keeps a package's licence as "copyright" and its history as "changelog" beside each
# other in share/doc/<package>; the package compresses the changelog and the manual page.
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
install(FILES ${CMAKE_SOURCE_DIR}/CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME changelog)

set(JOINBUL3_PACKAGE_CONTACT "joinbul3 developers <joinbul3@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
# The texts below hold quotes and parentheses; CPack copies them into its configuration as they are.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME joinbul3)
set(CPACK_PACKAGE_VENDOR "the joinbul3 developers")
set(CPACK_PACKAGE_CONTACT "${JOINBUL3_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "new-users bulletin generator for WC 3.0 bulletin boards")
# Debian shows the long description as it stands: lines of at most 80 columns.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "joinbul3 writes the \"new users\" bulletin of a WC 3.0 bulletin board. Run\n"
  "from the board's batch job, cron or a systemd timer, it reads the board's\n"
  "configuration (MAKEWILD.DAT) and its user database (ALLUSERS.DAT with its\n"
  "B-tree index ALLUSERS.IX and, on a network, the shared save file\n"
  "ALLUSERS.DIA), picks every user who joined since the first of the current\n"
  "month, and writes the bulletin twice: as plain text (.BBS) and with ANSI\n"
  "colours (.SCR), byte for byte as the board shows them to its callers.\n"
  "\n"
  "The board's DOS paths are mapped to host directories, so a board run under\n"
  "dosemu2 or DOSBox is read from the Linux host, while the board runs. The\n"
  "package also holds boardwriter, which writes demo and test boards.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Release 1 of the package of this version: the Debian changelog of the package is its own file,
# written at packaging time beside the project's changelog.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/debian_package_docs.cmake)
include(CPack)
