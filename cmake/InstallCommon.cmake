# What the Debian package and the Windows ZIP package share: the example
# projects and the package's name, vendor, version and summary. Included by
# Install.cmake before either package is described.

# Installs the example projects into destination: their own files only
# (project files, sources, macro files, READMEs), by an allow-list, so that
# nothing a run of an example leaves in the source tree (translations and
# companions, databases, logs, records, state, /jobs directories, a run
# report) is ever shipped, nor the .gitignore files, which only serve the
# repository.
function(kxr2_install_examples destination)
  install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/examples/
    DESTINATION ${destination}
    FILES_MATCHING
    PATTERN "*.xml"
    PATTERN "*.mql"
    PATTERN "*.m4"
    PATTERN "*.md"
    PATTERN ".kxr2-jobs-*" EXCLUDE)
endfunction()

set(CPACK_PACKAGE_NAME kxr2)
set(CPACK_PACKAGE_VENDOR "kxr2 developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "console build tool for SQL sources written with m4 macros")
set(CPACK_STRIP_FILES ON)
