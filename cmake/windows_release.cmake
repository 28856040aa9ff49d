# The Windows release folder: the program, its window module when the build
# makes one (both side by side, where the program looks for the module), and
# a README for the user. scripts/build-windows installs this with --strip into
# dist/windows/ and zips it.

install(TARGETS tervold-launcher RUNTIME DESTINATION .)
if(TARGET tervold_shell)
  install(TARGETS tervold_shell LIBRARY DESTINATION . RUNTIME DESTINATION .)
endif()
# Line ends that every Windows editor shows as lines.
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt.in
  ${CMAKE_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_BINARY_DIR}/README.txt DESTINATION .)
