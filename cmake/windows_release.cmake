# The Windows release folder: the program, one file that carries its window
# and page inside, and a README for the user (and Microsoft's
# WebView2Loader.dll only when a distributor names one, see
# src/shell/webview2/). scripts/build-windows installs this with --strip into
# dist/windows/ and zips it.

install(TARGETS tervold-launcher RUNTIME DESTINATION .)
# Line ends that every Windows editor shows as lines.
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt.in
  ${CMAKE_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_BINARY_DIR}/README.txt DESTINATION .)
