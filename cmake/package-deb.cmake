# The Debian package of the Linux program, made from a release build
# (TONEWICK_TESTING off, preset linux-release): `cpack -G DEB` makes
# tonewick_<version>_<arch>.deb with the stripped program, its desktop entry,
# AppStream metadata, icons, manual page, and the copyright file and changelog
# Debian asks for. A test build has no package: its program honours test-only
# settings that must never ship.
if(TONEWICK_TESTING)
  message(FATAL_ERROR "the Debian package is made from a build with TONEWICK_TESTING off (preset linux-release)")
endif()
cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH tonewick_root)
set(debian_source ${tonewick_root}/package/debian)
set(debian_stage ${CMAKE_BINARY_DIR}/debian-files)
include(GNUInstallDirs)

# The copyright file: machine-readable, our own licence taken from LICENSE.txt.
add_custom_command(
  OUTPUT ${debian_stage}/copyright
  COMMAND ${CMAKE_COMMAND} -DLICENSE=${tonewick_root}/LICENSE.txt
          -DTEMPLATE=${debian_source}/copyright.in -DOUT=${debian_stage}/copyright
          -P ${debian_source}/copyright.cmake
  DEPENDS ${tonewick_root}/LICENSE.txt ${debian_source}/copyright.in
          ${debian_source}/copyright.cmake
  COMMENT "Writing the copyright file")
find_program(TONEWICK_GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT ${debian_stage}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${debian_stage}
  COMMAND ${TONEWICK_GZIP} -9nc ${debian_source}/changelog > ${debian_stage}/changelog.gz
  DEPENDS ${debian_source}/changelog
  COMMENT "Compressing the changelog")
add_custom_target(tonewick_debian_files ALL
                  DEPENDS ${debian_stage}/copyright ${debian_stage}/changelog.gz)
install(FILES ${debian_stage}/copyright ${debian_stage}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tonewick)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tonewick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Tonehall)
set(CPACK_PACKAGE_CONTACT "Tonehall <support@tonehall.com>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://tonehall.com/)
# The synopsis, then the extended description (CPack indents it for the
# control file).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Tonehall instrument input: any channel of your audio interface, unprocessed
Tonewick is the desktop app of Tonehall, an online service where musicians
play together live in rooms. It opens the Tonehall web application in a
window of its own and, when a room asks and you agree, sends one channel of
your audio interface into the room as it is: no echo cancellation, no noise
suppression, no automatic gain.

Invitation links (tonewick:// and tonehall://) clicked in a browser open the
room in Tonewick.")
# The libraries the program links, as Debian 12 names them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libgtk-3-0 (>= 3.24), libwebkit2gtk-4.1-0 (>= 2.40), libjavascriptcoregtk-4.1-0 (>= 2.40), libpulse0, libpipewire-0.3-0 (>= 0.3.65), libglib2.0-0, libstdc++6, libgcc-s1, libc6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse, xdg-utils")
# Control files and folders with the permissions dpkg expects.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
