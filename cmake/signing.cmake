# Authenticode signing of what a Windows user downloads, optional: given a
# certificate and its key, Tonewick.exe (in the ZIP and in the installer), the
# installer and the uninstaller it writes are signed with Debian's
# osslsigncode, SHA-256, and timestamped (RFC 3161) when a timestamp server is
# named. Without a certificate everything is packed unsigned, as before, and
# the package step says so.
#
# The settings are cache variables, or the environment variables of the same
# names when the build is configured:
#   TONEWICK_SIGN_CERTIFICATE    the certificate (PEM or DER, the chain after
#                                it), or a PKCS#12 file (.p12, .pfx) holding
#                                certificate and key
#   TONEWICK_SIGN_KEY            its private key (PEM or DER); not with PKCS#12
#   TONEWICK_SIGN_TIMESTAMP_URL  an RFC 3161 timestamp server, http:// or https://
# and, in the environment of the package step only, TONEWICK_SIGN_PASSWORD: the
# key's password. The build keeps paths, never a key or a password.
#
# Gives: tonewick_signing (ON/OFF) and tonewick_sign_script, the program that
# signs one file in place.

set(TONEWICK_SIGN_CERTIFICATE "" CACHE FILEPATH
    "Authenticode certificate (PEM/DER), or PKCS#12 with its key; empty: unsigned")
set(TONEWICK_SIGN_KEY "" CACHE FILEPATH "Private key of TONEWICK_SIGN_CERTIFICATE (PEM/DER)")
set(TONEWICK_SIGN_TIMESTAMP_URL "" CACHE STRING
    "RFC 3161 timestamp server for the signatures; empty: no timestamp")

# A password in the cache would sit in CMakeCache.txt in clear, readable by
# anyone with the build tree.
if(DEFINED TONEWICK_SIGN_PASSWORD OR DEFINED CACHE{TONEWICK_SIGN_PASSWORD})
  unset(TONEWICK_SIGN_PASSWORD CACHE)
  message(FATAL_ERROR "TONEWICK_SIGN_PASSWORD is not a CMake setting: the build would keep it in "
                      "CMakeCache.txt. Set it in the environment of the package step (cpack) instead.")
endif()

foreach(setting CERTIFICATE KEY TIMESTAMP_URL)
  set(sign_${setting} "${TONEWICK_SIGN_${setting}}")
  if(sign_${setting} STREQUAL "" AND DEFINED ENV{TONEWICK_SIGN_${setting}})
    set(sign_${setting} "$ENV{TONEWICK_SIGN_${setting}}")
  endif()
endforeach()

set(tonewick_signing OFF)
set(tonewick_sign_script "")
if(sign_CERTIFICATE STREQUAL "")
  if(NOT sign_KEY STREQUAL "" OR NOT sign_TIMESTAMP_URL STREQUAL "")
    message(FATAL_ERROR "TONEWICK_SIGN_KEY or TONEWICK_SIGN_TIMESTAMP_URL is set, but no "
                        "TONEWICK_SIGN_CERTIFICATE: nothing to sign with")
  endif()
  return()
endif()

foreach(setting CERTIFICATE KEY)
  if(NOT sign_${setting} STREQUAL "")
    if(NOT IS_ABSOLUTE "${sign_${setting}}")
      message(FATAL_ERROR "TONEWICK_SIGN_${setting} must be an absolute path: '${sign_${setting}}'")
    endif()
    if(NOT EXISTS "${sign_${setting}}" OR IS_DIRECTORY "${sign_${setting}}")
      message(FATAL_ERROR "TONEWICK_SIGN_${setting}: no such file: '${sign_${setting}}'")
    endif()
  endif()
endforeach()
# The key must stay out of what is built and packed.
foreach(setting CERTIFICATE KEY)
  if(NOT sign_${setting} STREQUAL "")
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${sign_${setting}}" NORMALIZE inside)
    if(inside)
      message(FATAL_ERROR "TONEWICK_SIGN_${setting} lies inside the build tree "
                          "(${CMAKE_BINARY_DIR}): keep signing files outside it")
    endif()
  endif()
endforeach()
string(TOLOWER "${sign_CERTIFICATE}" certificate_lower)
if(certificate_lower MATCHES "\\.(p12|pfx)$")
  if(NOT sign_KEY STREQUAL "")
    message(FATAL_ERROR "TONEWICK_SIGN_KEY is set, but TONEWICK_SIGN_CERTIFICATE is a PKCS#12 "
                        "file, which holds the key itself: leave TONEWICK_SIGN_KEY empty")
  endif()
elseif(sign_KEY STREQUAL "")
  message(FATAL_ERROR "TONEWICK_SIGN_CERTIFICATE is set but TONEWICK_SIGN_KEY is not: give the "
                      "private key's file (or a PKCS#12 .p12/.pfx file as the certificate)")
endif()
if(NOT sign_TIMESTAMP_URL STREQUAL "" AND NOT sign_TIMESTAMP_URL MATCHES "^https?://[^ \t\r\n]+$")
  message(FATAL_ERROR "TONEWICK_SIGN_TIMESTAMP_URL must be an http:// or https:// address: "
                      "'${sign_TIMESTAMP_URL}'")
endif()

find_program(TONEWICK_OSSLSIGNCODE osslsigncode)
if(NOT TONEWICK_OSSLSIGNCODE)
  message(FATAL_ERROR "Signing needs osslsigncode (Debian package osslsigncode)")
endif()

# Values for the script, each in single quotes for the shell.
function(tonewick_shell_quote out value)
  string(REPLACE "'" "'\\''" value "${value}")
  set(${out} "'${value}'" PARENT_SCOPE)
endfunction()
tonewick_shell_quote(sign_osslsigncode "${TONEWICK_OSSLSIGNCODE}")
tonewick_shell_quote(sign_certificate "${sign_CERTIFICATE}")
tonewick_shell_quote(sign_key "${sign_KEY}")
tonewick_shell_quote(sign_timestamp "${sign_TIMESTAMP_URL}")
set(tonewick_sign_script ${CMAKE_BINARY_DIR}/signing/tonewick-sign.sh)
configure_file(${package_source}/sign.sh.in ${tonewick_sign_script} @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(tonewick_signing ON)
if(sign_TIMESTAMP_URL STREQUAL "")
  message(STATUS "Signing with ${sign_CERTIFICATE}, no timestamp")
else()
  message(STATUS "Signing with ${sign_CERTIFICATE}, timestamped by ${sign_TIMESTAMP_URL}")
endif()
