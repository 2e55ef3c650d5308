# Writes the package's copyright file: TEMPLATE with @TONEWICK_LICENSE@ replaced
# by our own licence, the part of LICENSE before its third-party section, in the
# layout of a machine-readable copyright file (each line indented by one space,
# an empty line as " .").
#   cmake -DLICENSE=... -DTEMPLATE=... -DOUT=... -P copyright.cmake
file(READ "${LICENSE}" licence)
string(FIND "${licence}" "\nThird-party software" end)
if(end LESS 0)
  message(FATAL_ERROR "${LICENSE}: no third-party section to end our own licence at")
endif()
string(SUBSTRING "${licence}" 0 ${end} own)
string(STRIP "${own}" own)
string(REPLACE "\r" "" own "${own}")
string(REPLACE "\n" ";" lines "${own}")
set(TONEWICK_LICENSE "")
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    string(APPEND TONEWICK_LICENSE " .\n")
  else()
    string(APPEND TONEWICK_LICENSE " ${line}\n")
  endif()
endforeach()
string(REGEX REPLACE "\n$" "" TONEWICK_LICENSE "${TONEWICK_LICENSE}")
configure_file("${TEMPLATE}" "${OUT}" @ONLY)
