# The ZIP package for Windows users:
#
#   cpack -G ZIP   (in the Windows build directory)
#     kxr2-<version>-win64.zip, holding one folder kxr2-<version>-win64 with
#       kxr2.exe        self-contained: it needs no DLL beside it
#       README.md
#       kxr2.txt        the manual page as plain text
#       examples\       the example projects, without what their runs leave

# The manual page as plain text, made at build time.
find_program(KXR2_GROFF groff REQUIRED)
set(KXR2_MANUAL_TEXT ${CMAKE_CURRENT_BINARY_DIR}/kxr2.txt)
add_custom_command(OUTPUT ${KXR2_MANUAL_TEXT}
  COMMAND ${CMAKE_COMMAND} -DGROFF=${KXR2_GROFF} -DINPUT=${CMAKE_CURRENT_SOURCE_DIR}/doc/kxr2.1
          -DOUTPUT=${KXR2_MANUAL_TEXT} -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/ManualText.cmake
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/doc/kxr2.1 ${CMAKE_CURRENT_SOURCE_DIR}/cmake/ManualText.cmake
  COMMENT "Rendering the manual page as plain text"
  VERBATIM)
add_custom_target(kxr2_manual_text ALL DEPENDS ${KXR2_MANUAL_TEXT})

install(TARGETS kxr2 RUNTIME DESTINATION .)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/README.md ${KXR2_MANUAL_TEXT} DESTINATION .)
kxr2_install_examples(examples)

set(CPACK_PACKAGE_FILE_NAME kxr2-${PROJECT_VERSION}-win64)
set(CPACK_GENERATOR ZIP)

include(CPack)
