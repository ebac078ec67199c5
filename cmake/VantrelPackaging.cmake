# The Debian package (scripts/package.sh runs `cpack -G DEB` on a Release build): one package, vantrel,
# holding the windowed program, vantrel-cli and vantrel-testserver, installed under /usr. Its library
# dependencies are read from the programs by dpkg-shlibdeps; what they only start or load at run time is
# named here. The desktop, MIME, icon and manual caches are refreshed by the triggers of the packages that
# own them, so the package has no maintainer scripts.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantrel)
set(CPACK_PACKAGE_VENDOR "The Vantrel developers")
set(CPACK_PACKAGE_CONTACT "Vantrel Developers <dev@vantrel.io>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "client for the Vantrel network of community servers")
set(CPACK_PACKAGE_DESCRIPTION
    "Vantrel connects to one community server of the Vantrel network at a time,\n"
    "plainly or with a secured login that enciphers the connection. It offers\n"
    "public and private chat, private messages, the users online, downloads and\n"
    "uploads of files and folders that resume where they were cut, viewing files\n"
    "while they download, threaded news, trackers, bookmarks and the\n"
    "administration of accounts.\n"
    "\n"
    "The package holds the windowed program vantrel, the terminal client\n"
    "vantrel-cli and the small test server vantrel-testserver.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# With DESTDIR set while the package is staged, the install rules leave the system's caches alone (the
# install prefix is then the build's own: scripts/package.sh configures it as /usr).
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://vantrel.io/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Links and folders are opened with xdg-open.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils")
# Sounds and films play through Qt Multimedia's GStreamer back end; passwords go to any Secret Service
# provider; Wayland sessions want Qt's Wayland platform plugin.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gnome-keyring | keepassxc, qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gstreamer1.0-libav, bash-completion")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
