# The Xvfb test fixture "xvfb": a private X display for the windows and message
# boxes of the tests that start Tonewick.exe. Wine needs a display for both: with
# none, MessageBoxW fails at once. The display number is fixed per build tree (a
# hash of its path), so that two build trees on one machine never meet; tests get
# it as TONEWICK_XVFB_DISPLAY (put it in DISPLAY).
find_program(TONEWICK_XVFB Xvfb REQUIRED)
find_program(TONEWICK_XDPYINFO xdpyinfo REQUIRED)
string(MD5 xvfb_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${xvfb_hash}" 0 4 xvfb_hex)
math(EXPR xvfb_number "0x${xvfb_hex} % 800 + 150")
set(TONEWICK_XVFB_DISPLAY ":${xvfb_number}")
set(xvfb_pidfile "${CMAKE_BINARY_DIR}/xvfb.pid")

# Reuses a server this tree started earlier; refuses a display someone else holds.
# Larger than the program's 1240 by 860 window, so that Wine keeps its size.
add_test(NAME xvfb.start COMMAND sh -c "\
d='${TONEWICK_XVFB_DISPLAY}'; p='${xvfb_pidfile}'; \
if [ -f \"$p\" ] && kill -0 \"$(cat \"$p\")\" 2>/dev/null && \
   '${TONEWICK_XDPYINFO}' -display \"$d\" >/dev/null 2>&1; then exit 0; fi; \
if '${TONEWICK_XDPYINFO}' -display \"$d\" >/dev/null 2>&1; then \
  echo \"display $d is taken by another server\" >&2; exit 1; fi; \
'${TONEWICK_XVFB}' \"$d\" -screen 0 1920x1200x24 -nolisten tcp -noreset \
  </dev/null >/dev/null 2>&1 & echo $! >\"$p\"; \
i=0; while [ $i -lt 200 ]; do \
  '${TONEWICK_XDPYINFO}' -display \"$d\" >/dev/null 2>&1 && exit 0; \
  sleep 0.05; i=$((i+1)); done; \
echo \"Xvfb did not start on $d\" >&2; exit 1")
set_tests_properties(xvfb.start PROPERTIES FIXTURES_SETUP xvfb TIMEOUT 30)
add_test(NAME xvfb.stop COMMAND sh -c "\
p='${xvfb_pidfile}'; [ -f \"$p\" ] && kill \"$(cat \"$p\")\" 2>/dev/null; rm -f \"$p\"; exit 0")
set_tests_properties(xvfb.stop PROPERTIES FIXTURES_CLEANUP xvfb)

if(CMAKE_CROSSCOMPILING)
# Wine's desktop process takes the display of whichever process starts it first,
# and a desktop started with none has a screen of 1024 by 768 that clips the
# program's window: the Wine server is started on the private display too.
set_property(TEST wine.start APPEND PROPERTY ENVIRONMENT "DISPLAY=${TONEWICK_XVFB_DISPLAY}")
set_property(TEST wine.start APPEND PROPERTY FIXTURES_REQUIRED xvfb)

# Without a window manager Wine waits two seconds for one on every window it
# hides or destroys; windows it does not hand to a manager close at once. A
# setting of the build tree's prefix, made with the server. Then a process that
# lives until the server ends keeps Wine's desktop on the private display: the
# desktop takes the display of the first process that needs it, and one made by
# a test run without a display has a 1024 by 768 screen that clips windows.
add_test(NAME wine.display COMMAND sh -c "\
'${CMAKE_CROSSCOMPILING_EMULATOR}' '$<TARGET_FILE:standin_boxes>' hold \
  </dev/null >/dev/null 2>&1 & \
'${CMAKE_CROSSCOMPILING_EMULATOR}' reg add 'HKCU\\Software\\Wine\\X11 Driver' \
  /v Managed /t REG_SZ /d N /f")
set_tests_properties(wine.display PROPERTIES FIXTURES_SETUP wine DEPENDS wine.start
                     FIXTURES_REQUIRED xvfb TIMEOUT 60
                     ENVIRONMENT "WINEPREFIX=${TONEWICK_WINEPREFIX};DISPLAY=${TONEWICK_XVFB_DISPLAY}")

# The display goes last, after the Wine server that uses it.
set_property(TEST wine.stop APPEND PROPERTY FIXTURES_REQUIRED xvfb)
endif()
