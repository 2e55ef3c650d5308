# What a Windows user downloads: `cpack -G ZIP` (or `cpack --preset windows`)
# makes Tonewick-<version>-win64.zip with one folder holding Tonewick.exe, the
# icon file, the licence and a guide (README.txt), and WebView2Loader.dll when
# TONEWICK_WEBVIEW2_LOADER names one; `cpack -G NSIS` makes the per-user
# installer of the same files, Tonewick-<version>-win64-setup.exe.
#
# Signed when the build is given a certificate (cmake/signing.cmake). The
# installer runs the WebView2 Runtime's bootstrapper when the runtime is missing
# and TONEWICK_WEBVIEW2_BOOTSTRAPPER names it.
#
# Needs: the target Tonewick (built here, or imported), PROJECT_VERSION, appURL
# and Node.js, which draws the icon.
cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH tonewick_root)
set(package_source ${tonewick_root}/package)
set(package_stage ${CMAKE_BINARY_DIR}/package-files)
find_program(TONEWICK_NODE node REQUIRED)

set(TONEWICK_WEBVIEW2_LOADER "" CACHE FILEPATH
    "WebView2Loader.dll (x64, from Microsoft's WebView2 SDK) to put into the ZIP; empty: none")

# Reads a Windows program file's headers: sets <out>_problem (empty when it is a
# PE file), <out>_machine (the COFF machine, as 4 hex digits in file order:
# 6486 for x64, 4c01 for x86) and <out>_dll (ON/OFF).
function(tonewick_read_pe file out what)
  set(problem "")
  set(machine "")
  set(dll OFF)
  if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
    set(problem "no such file")
  else()
    file(SIZE "${file}" size)
    if(size LESS 512)
      set(problem "too short for a Windows ${what}")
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
        elseif(NOT is_dll EQUAL 0)
          set(dll ON)
        endif()
      endif()
    endif()
  endif()
  set(${out}_problem "${problem}" PARENT_SCOPE)
  set(${out}_machine "${machine}" PARENT_SCOPE)
  set(${out}_dll ${dll} PARENT_SCOPE)
endfunction()

# A wrong file here would only show on the user's machine, as the launch-failure
# box: accept only a 64-bit Windows DLL.
function(tonewick_check_loader file)
  tonewick_read_pe("${file}" pe DLL)
  if(pe_problem STREQUAL "no such file")
    message(FATAL_ERROR "TONEWICK_WEBVIEW2_LOADER: no such file: '${file}'")
  elseif(pe_problem STREQUAL "" AND NOT pe_machine STREQUAL "6486")
    set(pe_problem "not an x64 file (take the one from the SDK's x64 folder)")
  elseif(pe_problem STREQUAL "" AND NOT pe_dll)
    set(pe_problem "a program, not a DLL")
  endif()
  if(pe_problem)
    message(FATAL_ERROR "TONEWICK_WEBVIEW2_LOADER '${file}': ${pe_problem}")
  endif()
endfunction()

set(TONEWICK_WEBVIEW2_BOOTSTRAPPER "" CACHE FILEPATH
    "MicrosoftEdgeWebview2Setup.exe (the WebView2 Runtime's bootstrapper) for the installer to run \
when the runtime is missing; empty: the installer points to the download page")

# Microsoft's bootstrapper is an x86 program: accept a Windows program of any
# processor, but no DLL.
function(tonewick_check_bootstrapper file)
  tonewick_read_pe("${file}" pe program)
  if(pe_problem STREQUAL "no such file")
    message(FATAL_ERROR "TONEWICK_WEBVIEW2_BOOTSTRAPPER: no such file: '${file}'")
  elseif(pe_problem STREQUAL "" AND pe_dll)
    set(pe_problem "a DLL, not a program")
  endif()
  if(pe_problem)
    message(FATAL_ERROR "TONEWICK_WEBVIEW2_BOOTSTRAPPER '${file}': ${pe_problem}")
  endif()
endfunction()
if(TONEWICK_WEBVIEW2_BOOTSTRAPPER)
  tonewick_check_bootstrapper("${TONEWICK_WEBVIEW2_BOOTSTRAPPER}")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/signing.cmake)

set(loader_included OFF)
if(TONEWICK_WEBVIEW2_LOADER)
  tonewick_check_loader("${TONEWICK_WEBVIEW2_LOADER}")
  set(loader_included ON)
endif()

# The guide, in Windows line endings, says whether the loader is in the ZIP.
# Its texts are read here, so a change to them configures again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${package_source}/loader-included.txt ${package_source}/loader-missing.txt
             ${package_source}/runtime-bootstrapper.txt ${package_source}/runtime-download.txt
             ${package_source}/signed.txt ${package_source}/unsigned.txt)
if(loader_included)
  file(READ ${package_source}/loader-included.txt TONEWICK_LOADER_TEXT)
  set(TONEWICK_LOADER_FILE
      "    WebView2Loader.dll  the browser control's loader, from Microsoft's WebView2 SDK\n")
else()
  file(READ ${package_source}/loader-missing.txt TONEWICK_LOADER_TEXT)
  set(TONEWICK_LOADER_FILE "")
endif()
# And what the installer does without the WebView2 Runtime, and whether the
# files are signed.
if(TONEWICK_WEBVIEW2_BOOTSTRAPPER)
  file(READ ${package_source}/runtime-bootstrapper.txt TONEWICK_RUNTIME_TEXT)
else()
  file(READ ${package_source}/runtime-download.txt TONEWICK_RUNTIME_TEXT)
endif()
if(tonewick_signing)
  file(READ ${package_source}/signed.txt TONEWICK_SIGNATURE_TEXT)
else()
  file(READ ${package_source}/unsigned.txt TONEWICK_SIGNATURE_TEXT)
endif()
# configure_file converts the template's line ends only, not those of the values.
foreach(text TONEWICK_LOADER_TEXT TONEWICK_RUNTIME_TEXT TONEWICK_SIGNATURE_TEXT)
  string(REGEX REPLACE "\n$" "" ${text} "${${text}}")
  string(REPLACE "\n" "\r\n" ${text} "${${text}}")
endforeach()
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
# Tonewick.exe is signed in the staging folder of each package, after the
# install step has stripped it (a strip after signing would break the
# signature); Microsoft's DLL keeps its own. The same script says, in one line,
# when the package is not signed.
configure_file(${package_source}/sign-staged.cmake.in ${CMAKE_BINARY_DIR}/signing/sign-staged.cmake
               @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_BINARY_DIR}/signing/sign-staged.cmake)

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
set(CPACK_TONEWICK_NSIS_DIR ${package_source}/nsis)
set(CPACK_TONEWICK_SIGN "${tonewick_sign_script}")
set(CPACK_TONEWICK_BOOTSTRAPPER "${TONEWICK_WEBVIEW2_BOOTSTRAPPER}")
configure_file(${package_source}/nsis/generators.cmake.in ${CMAKE_BINARY_DIR}/CPackGenerators.cmake
               @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackGenerators.cmake)
include(CPack)
