# The .deb (scripts/package): what the install rules put under /usr, with its
# library dependencies worked out from the binary and the GStreamer plug-ins the
# frame sources load at run time (which no linker sees).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vardeno)
set(CPACK_PACKAGE_VENDOR "The Vardeno developers")
set(CPACK_PACKAGE_CONTACT "The Vardeno developers <vardeno@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "camera recorder: continuous or on motion, with FTP upload")
set(CPACK_PACKAGE_DESCRIPTION
    "Vardeno records a camera's picture as JPEG files, all the time or while it sees
motion, into one folder per day and event, and uploads them to an FTP server.
It runs with a window in the notification area or headless as a systemd user
service, one instance per camera.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VARDENO_HOME_PAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# base: videotestsrc, videoconvert, appsink, playbin; good: v4l2src, jpegdec, rtspsrc,
# souphttpsrc; qt6-qpa-plugins: the window's X11 platform plug-in, without which Qt aborts
# ("could not find the Qt platform plugin xcb") and which no linker sees either.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, qt6-qpa-plugins")
# libav decodes H.264 network cameras; qt6-wayland opens the window on Wayland.
# fonts-dejavu-core: the font the time stamp ([picture] Timestamp) is drawn with.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gstreamer1.0-libav, qt6-wayland, fonts-dejavu-core")
include(CPack)
