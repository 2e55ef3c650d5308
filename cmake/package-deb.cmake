# The Debian package of the Linux program: `cpack -G DEB` in build/linux makes
# tonewick_<version>_<arch>.deb with the program, its desktop entry and its icon.
set(CPACK_PACKAGE_NAME tonewick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Tonehall)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tonehall instrument input: any channel of your audio interface, unprocessed")
set(CPACK_PACKAGE_CONTACT "Tonehall <support@tonehall.com>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://tonehall.com/)
# The libraries the program links, as Debian 12 names them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libgtk-3-0 (>= 3.24), libwebkit2gtk-4.1-0 (>= 2.40), libpulse0, libglib2.0-0, libstdc++6, libc6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse, xdg-utils")
include(CPack)
