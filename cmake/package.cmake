# What a Windows user downloads: `cpack -G ZIP` (or `cpack --preset windows`)
# makes Tonewick-<version>-win64.zip with one folder holding Tonewick.exe, the
# icon file, the licence and a guide (README.txt), and WebView2Loader.dll when
# TONEWICK_WEBVIEW2_LOADER names one; `cpack -G NSIS` makes the per-user
# installer of the same files, Tonewick-<version>-win64-setup.exe.
#
# Needs: the target Tonewick (built here, or imported), PROJECT_VERSION, appURL
# and Node.js, which draws the icon.
cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH tonewick_root)
set(package_source ${tonewick_root}/package)
set(package_stage ${CMAKE_BINARY_DIR}/package-files)
find_program(TONEWICK_NODE node REQUIRED)

set(TONEWICK_WEBVIEW2_LOADER "" CACHE FILEPATH
    "WebView2Loader.dll (x64, from Microsoft's WebView2 SDK) to put into the ZIP; empty: none")

# A wrong file here would only show on the user's machine, as the launch-failure
# box: accept only a 64-bit Windows DLL.
function(tonewick_check_loader file)
  if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
    message(FATAL_ERROR "TONEWICK_WEBVIEW2_LOADER: no such file: '${file}'")
  endif()
  file(SIZE "${file}" size)
  set(problem "")
  if(size LESS 512)
    set(problem "too short for a Windows DLL")
  else()
    file(READ "${file}" dos LIMIT 64 HEX)
    string(SUBSTRING "${dos}" 0 4 magic)
    # e_lfanew: little-endian 32 bits at 0x3c.
    string(SUBSTRING "${dos}" 120 8 lfanew_hex)
    string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" lfanew_hex "${lfanew_hex}")
    math(EXPR lfanew "0x${lfanew_hex}")
    if(NOT magic STREQUAL "4d5a")
      set(problem "not a Windows program file (no MZ header)")
    elseif(lfanew GREATER size OR lfanew LESS 64)
      set(problem "its PE header lies outside the file")
    else()
      file(READ "${file}" pe OFFSET ${lfanew} LIMIT 24 HEX)
      string(SUBSTRING "${pe}" 0 8 signature)
      string(SUBSTRING "${pe}" 8 4 machine)
      string(SUBSTRING "${pe}" 44 4 characteristics)
      string(REGEX REPLACE "(..)(..)" "\\2\\1" characteristics "${characteristics}")
      math(EXPR is_dll "0x${characteristics} & 0x2000")
      if(NOT signature STREQUAL "50450000")
        set(problem "not a PE file")
      elseif(NOT machine STREQUAL "6486")
        set(problem "not an x64 file (take the one from the SDK's x64 folder)")
      elseif(is_dll EQUAL 0)
        set(problem "a program, not a DLL")
      endif()
    endif()
  endif()
  if(problem)
    message(FATAL_ERROR "TONEWICK_WEBVIEW2_LOADER '${file}': ${problem}")
  endif()
endfunction()

set(loader_included OFF)
if(TONEWICK_WEBVIEW2_LOADER)
  tonewick_check_loader("${TONEWICK_WEBVIEW2_LOADER}")
  set(loader_included ON)
endif()

# The guide, in Windows line endings, says whether the loader is in the ZIP.
# Its texts are read here, so a change to them configures again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${package_source}/loader-included.txt ${package_source}/loader-missing.txt)
if(loader_included)
  file(READ ${package_source}/loader-included.txt TONEWICK_LOADER_TEXT)
  set(TONEWICK_LOADER_FILE
      "    WebView2Loader.dll  the browser control's loader, from Microsoft's WebView2 SDK\n")
else()
  file(READ ${package_source}/loader-missing.txt TONEWICK_LOADER_TEXT)
  set(TONEWICK_LOADER_FILE "")
endif()
# configure_file converts the template's line ends only, not those of the values.
string(REGEX REPLACE "\n$" "" TONEWICK_LOADER_TEXT "${TONEWICK_LOADER_TEXT}")
string(REPLACE "\n" "\r\n" TONEWICK_LOADER_TEXT "${TONEWICK_LOADER_TEXT}")
string(REPLACE "\n" "\r\n" TONEWICK_LOADER_FILE "${TONEWICK_LOADER_FILE}")
set(TONEWICK_VERSION ${PROJECT_VERSION})
set(TONEWICK_GUIDE_TITLE "Tonewick ${PROJECT_VERSION} for Windows")
string(LENGTH "${TONEWICK_GUIDE_TITLE}" title_length)
string(REPEAT "=" ${title_length} TONEWICK_GUIDE_RULE)
configure_file(${package_source}/README.txt.in ${package_stage}/README.txt @ONLY
               NEWLINE_STYLE CRLF)
configure_file(${tonewick_root}/LICENSE.txt ${package_stage}/LICENSE.txt COPYONLY)

add_custom_command(
  OUTPUT ${package_stage}/tonewick-icon.png
  COMMAND ${TONEWICK_NODE} ${package_source}/icon.mjs ${package_stage}/tonewick-icon.png
  DEPENDS ${package_source}/icon.mjs
  COMMENT "Drawing tonewick-icon.png")
# The same picture as a Windows icon file, for the installer's shortcut and
# registry entries (Windows takes no PNG there).
add_custom_command(
  OUTPUT ${package_stage}/tonewick.ico
  COMMAND ${TONEWICK_NODE} ${package_source}/icon.mjs ${package_stage}/tonewick.ico
  DEPENDS ${package_source}/icon.mjs
  COMMENT "Drawing tonewick.ico")
add_custom_target(tonewick_icon ALL DEPENDS ${package_stage}/tonewick-icon.png
                                            ${package_stage}/tonewick.ico)

# Everything in one folder: the program looks for its DLL and icon beside itself.
# Only our own build is stripped (CPACK_STRIP_FILES reaches install(TARGETS)
# alone): stripping Microsoft's DLL would break its signature.
get_target_property(tonewick_imported Tonewick IMPORTED)
if(tonewick_imported)
  install(PROGRAMS $<TARGET_FILE:Tonewick> DESTINATION .)
else()
  install(TARGETS Tonewick RUNTIME DESTINATION .)
endif()
install(FILES ${package_stage}/tonewick-icon.png ${package_stage}/README.txt
              ${package_stage}/LICENSE.txt DESTINATION .)
if(loader_included)
  install(PROGRAMS ${TONEWICK_WEBVIEW2_LOADER} DESTINATION . RENAME WebView2Loader.dll)
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME Tonewick)
set(CPACK_PACKAGE_VENDOR Tonehall)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME Tonewick-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tonewick, the Tonehall desktop app for Windows")
set(CPACK_RESOURCE_FILE_LICENSE ${tonewick_root}/LICENSE.txt)
# The user extracts one folder, named like the ZIP.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)

# The per-user installer, `cpack -G NSIS` (or `cpack --preset windows-installer`):
# Tonewick-<version>-win64-setup.exe from our own template (package/nsis), with
# the same files as the ZIP and the icon file the installer registers.
list(PREPEND CMAKE_MODULE_PATH ${package_source}/nsis)
set(CPACK_TONEWICK_ICON ${package_stage}/tonewick.ico)
set(CPACK_NSIS_DISPLAY_NAME Tonewick)
set(CPACK_NSIS_PACKAGE_NAME Tonewick)
configure_file(${package_source}/nsis/generators.cmake.in ${CMAKE_BINARY_DIR}/CPackGenerators.cmake
               @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackGenerators.cmake)
include(CPack)
