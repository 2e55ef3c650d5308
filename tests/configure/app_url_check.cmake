# Configures the project in scratch build folders with appURL values that must be
# refused, and fails unless each configure fails with its clear message.
#   cmake -DSOURCE=<project> -DSCRATCH=<folder> -P app_url_check.cmake
set(lower "appURL must be in lower case")
set(form "appURL must have the form https://<host>/")
# value|expected message
set(cases
  "https://App.Tonehall.com/|${lower}"
  "https://app.tonehall.COM/|${lower}"
  "HTTPS://app.tonehall.com/|${lower}"
  "https://APP.TONEHALL.COM/|${lower}"
  "https://app.tonehall.com|${form}"
  "https://app.tonehall.com:443/|${form}"
  "http://app.tonehall.com/|${form}")
set(failures "")
set(n 0)
foreach(entry IN LISTS cases)
  string(FIND "${entry}" "|" bar)
  string(SUBSTRING "${entry}" 0 ${bar} value)
  math(EXPR after "${bar} + 1")
  string(SUBSTRING "${entry}" ${after} -1 expected)
  math(EXPR n "${n} + 1")
  set(dir "${SCRATCH}/${n}")
  file(REMOVE_RECURSE "${dir}")
  execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${dir}" "-DappURL=${value}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  # CMake wraps long messages; compare with the line breaks and indents taken out.
  string(REGEX REPLACE "[ \n]+" " " said "${err}")
  string(FIND "${said}" "${expected}" found)
  string(FIND "${said}" "${value}" named)
  if(status EQUAL 0)
    list(APPEND failures "'${value}' was accepted")
  elseif(found EQUAL -1 OR named EQUAL -1)
    list(APPEND failures "'${value}' failed without '${expected}' naming it: ${said}")
  else()
    message(STATUS "refused '${value}': ${expected}")
  endif()
  file(REMOVE_RECURSE "${dir}")
endforeach()
if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
