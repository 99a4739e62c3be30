# Runs at install time: the systemd units name the program where this install puts
# it, which only the install knows (cmake --install --prefix, CPack's /usr).
# Needs VARDENO_UNITS_SOURCE, VARDENO_UNITS_BINARY and VARDENO_BINDIR_NAME.
set(VARDENO_BINDIR "${CMAKE_INSTALL_PREFIX}/${VARDENO_BINDIR_NAME}")
# One folder per destination, so installs running side by side never share a file.
string(MD5 destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
foreach(unit vardeno.service vardeno@.service)
  configure_file("${VARDENO_UNITS_SOURCE}/${unit}.in" "${VARDENO_UNITS_BINARY}/${destination}/${unit}"
                 @ONLY)
  file(INSTALL "${VARDENO_UNITS_BINARY}/${destination}/${unit}"
       DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/user")
endforeach()
