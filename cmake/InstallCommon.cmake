# What the Debian package and the Windows ZIP package share: the example
# projects and the package's name, vendor, version and summary. Included by
# Install.cmake before either package is described.

# Installs the example projects into destination, without what their runs
# leave (translations and their companions, databases, logs, translation
# records, compile state, /jobs directories) and without their .gitignore
# files, which only serve the repository.
function(kxr2_install_examples destination)
  install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/examples/
    DESTINATION ${destination}
    PATTERN "*.sql" EXCLUDE
    PATTERN "*.sql.bak" EXCLUDE
    PATTERN "*.sql.tmp" EXCLUDE
    PATTERN "*.db" EXCLUDE
    PATTERN "*.fdb" EXCLUDE
    PATTERN "M4Error.log" EXCLUDE
    PATTERN "M4Trace.log" EXCLUDE
    PATTERN "Error.log" EXCLUDE
    PATTERN "*.xml.deps" EXCLUDE
    PATTERN "*.xml.deps-*" EXCLUDE
    PATTERN "*.xml.state" EXCLUDE
    PATTERN "*.xml.state-*" EXCLUDE
    PATTERN ".kxr2-jobs-*" EXCLUDE
    PATTERN ".gitignore" EXCLUDE)
endfunction()

set(CPACK_PACKAGE_NAME kxr2)
set(CPACK_PACKAGE_VENDOR "kxr2 developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "console build tool for SQL sources written with m4 macros")
set(CPACK_STRIP_FILES ON)
