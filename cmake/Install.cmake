# Installation and the Debian package.
#
#   cmake --install <build> --prefix <prefix>
#     <prefix>/bin/kxr2
#     <prefix>/share/man/man1/kxr2.1.gz      (kxr2.1 when gzip is missing)
#     <prefix>/share/doc/kxr2/               README.md and the example projects
#     <prefix>/share/bash-completion/completions/kxr2   the bash completion
#
#   cpack -G DEB   (in the build directory)
#     kxr2_<version>_<arch>.deb, installing under /usr; its library
#     dependencies (libc6, libstdc++6, libgcc-s1, libexpat1) come from
#     dpkg-shlibdeps; m4 is recommended, the SQL clients are suggested.

include(${CMAKE_CURRENT_LIST_DIR}/InstallCommon.cmake)

# Windows builds make a ZIP package instead.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/InstallWindows.cmake)
  return()
endif()

include(GNUInstallDirs)

install(TARGETS kxr2 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual page, compressed as Debian installs manual pages.
set(KXR2_MANPAGE ${CMAKE_CURRENT_SOURCE_DIR}/doc/kxr2.1)
find_program(KXR2_GZIP gzip)
if(KXR2_GZIP)
  set(KXR2_MANPAGE_GZ ${CMAKE_CURRENT_BINARY_DIR}/kxr2.1.gz)
  add_custom_command(OUTPUT ${KXR2_MANPAGE_GZ}
    COMMAND ${KXR2_GZIP} -9 -n -c ${KXR2_MANPAGE} > ${KXR2_MANPAGE_GZ}
    DEPENDS ${KXR2_MANPAGE}
    COMMENT "Compressing the manual page"
    VERBATIM)
  add_custom_target(kxr2_manpage ALL DEPENDS ${KXR2_MANPAGE_GZ})
  install(FILES ${KXR2_MANPAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  install(FILES ${KXR2_MANPAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The bash completion, where bash-completion loads it when kxr2 is first
# completed.
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/completion/kxr2
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# Documentation and the example projects, without what their runs leave.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/README.md)
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
kxr2_install_examples(${CMAKE_INSTALL_DOCDIR}/examples)

set(CPACK_PACKAGE_CONTACT "kxr2 developers <kxr2@localhost>")
set(CPACK_PACKAGE_DESCRIPTION
  "kxr2 translates SQL sources through GNU m4 and hands each changed
translation to an SQL command-line client (psql, sqlite3, Firebird isql and
others), or joins the translations into one project script. An XML project
file names m4, its options and include directories, the client's command
line and the sources.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
find_program(KXR2_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KXR2_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # Without dpkg-dev the library dependencies are named by hand.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6, libexpat1")
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS m4)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "sqlite3, postgresql-client, firebird3.0-utils")

include(CPack)
