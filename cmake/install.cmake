# What `cmake --install` (and `make install PREFIX=...`) puts under the prefix, and the Debian
# package that `cpack -G DEB` builds from the same rules.
include(GNUInstallDirs)

# On the PATH only what a sysop runs, each with its manual page.
install(TARGETS joinbul3 joinbul3-render RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/man/joinbul3.1 ${CMAKE_SOURCE_DIR}/man/joinbul3-render.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The board writer, for trying joinbul3 on a demo board, stays off the PATH: it writes a board's
# database files anew wherever it is pointed. The station tool, which changes a live board's
# database, is a test tool and is not installed.
install(TARGETS boardwriter RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/joinbul3)

# The systemd service and timer templates name the installed joinbul3, so they are written at
# install time, for the prefix of that install (the package's is /usr).
set(JOINBUL3_UNIT_DIR lib/systemd/system)
foreach(unit joinbul3@.service joinbul3@.timer)
  install(CODE "
    set(BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    set(DOCDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}\")
    set(unit_file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${JOINBUL3_UNIT_DIR}/${unit}\")
    message(STATUS \"Installing: \${unit_file}\")
    configure_file(\"${CMAKE_SOURCE_DIR}/dist/systemd/${unit}.in\" \"\${unit_file}\" @ONLY)
    file(CHMOD \"\${unit_file}\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${unit_file}\")
  ")
endforeach()
# What an instance of the templates reads from /etc/joinbul3/NAME.conf.
install(FILES ${CMAKE_SOURCE_DIR}/dist/board.conf DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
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
  "dosemu2 or DOSBox is read from the Linux host, while the board runs. A\n"
  "systemd service and timer template runs it nightly for each board and\n"
  "bulletin configured in /etc/joinbul3. joinbul3-render shows a bulletin (or\n"
  "any ANSI art in code page 437) as a web page or on a UTF-8 terminal.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The staging tree is DESTDIR, so the install sees the package's own prefix (the units name it).
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX ${CPACK_PACKAGING_INSTALL_PREFIX})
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
