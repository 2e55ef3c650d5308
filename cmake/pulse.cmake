# PulseAudio test fixtures: private servers whose default recording source is a
# known signal, for the tests that capture through Wine's Core Audio.
#
# tonewick_pulse_fixture(<fixture> <rate> [<signal>])
#   Makes the ctest fixture <fixture>: a server started before the tests that
#   require it and stopped after them, on a private socket under the build tree.
#   <signal> is pulse-start.sh's SIGNAL: empty for silence, "440" for one sine on
#   both channels, "330,880" for a different sine on each channel. Sets, in the
#   cache:
#     TONEWICK_PULSE_DIR_<fixture>     the server's directory (socket, home, log)
#     TONEWICK_PULSE_SERVER_<fixture>  the value for PULSE_SERVER, "unix:<dir>/native"
#
# Made here for every later test:
#   pulse    48000 Hz stereo float, a 440 Hz sine of amplitude 0.5 on both channels
#   pulse44  the same at 44100 Hz
#   pulse_split  48000 Hz stereo float, 330 Hz on channel 1 only and 880 Hz on
#            channel 2 only, both of amplitude 0.5
#   pulse_devices  three sources (scripts/pulse-devices.sh)
# A test names the fixture in FIXTURES_REQUIRED and passes the server in its
# ENVIRONMENT, e.g. "PULSE_SERVER=${TONEWICK_PULSE_SERVER_pulse}".

find_program(TONEWICK_PULSEAUDIO pulseaudio REQUIRED)
find_program(TONEWICK_PACTL pactl REQUIRED)

set(tonewick_pulse_scripts ${CMAKE_CURRENT_LIST_DIR}/../scripts)
cmake_path(NORMAL_PATH tonewick_pulse_scripts)

function(tonewick_pulse_fixture fixture rate)
  set(signal "${ARGV2}")
  set(dir ${CMAKE_BINARY_DIR}/pulse/${fixture})
  # A Unix socket path holds at most 107 bytes; a deep build tree gets its servers
  # in a folder of its own under /tmp instead.
  string(LENGTH "${dir}/native" length)
  if(length GREATER 100)
    string(MD5 tree "${CMAKE_BINARY_DIR}")
    string(SUBSTRING "${tree}" 0 12 tree)
    set(dir /tmp/tonewick-pulse-${tree}/${fixture})
  endif()
  add_test(NAME pulse.start.${fixture}
           COMMAND sh ${tonewick_pulse_scripts}/pulse-start.sh ${dir} ${rate} ${signal})
  set_tests_properties(pulse.start.${fixture} PROPERTIES FIXTURES_SETUP ${fixture} TIMEOUT 30)
  add_test(NAME pulse.stop.${fixture} COMMAND sh ${tonewick_pulse_scripts}/pulse-stop.sh ${dir})
  set_tests_properties(pulse.stop.${fixture} PROPERTIES FIXTURES_CLEANUP ${fixture} TIMEOUT 30)
  set(TONEWICK_PULSE_DIR_${fixture} ${dir} CACHE INTERNAL "PulseAudio fixture ${fixture}: its folder")
  set(TONEWICK_PULSE_SERVER_${fixture} unix:${dir}/native CACHE INTERNAL
      "PulseAudio fixture ${fixture}: PULSE_SERVER")
endfunction()

tonewick_pulse_fixture(pulse 48000 440)
tonewick_pulse_fixture(pulse44 44100 440)
tonewick_pulse_fixture(pulse_split 48000 330,880)

# pulse_devices: three recording devices for the device picker
# (scripts/pulse-devices.sh); TONEWICK_PULSE_SERVER_pulse_devices as above.
set(tonewick_devices_dir ${CMAKE_BINARY_DIR}/pulse/pulse_devices)
add_test(NAME pulse.start.pulse_devices
         COMMAND sh ${tonewick_pulse_scripts}/pulse-devices.sh ${tonewick_devices_dir})
set_tests_properties(pulse.start.pulse_devices PROPERTIES FIXTURES_SETUP pulse_devices TIMEOUT 60)
add_test(NAME pulse.stop.pulse_devices
         COMMAND sh ${tonewick_pulse_scripts}/pulse-stop.sh ${tonewick_devices_dir})
set_tests_properties(pulse.stop.pulse_devices PROPERTIES FIXTURES_CLEANUP pulse_devices TIMEOUT 30)
set(TONEWICK_PULSE_SERVER_pulse_devices unix:${tonewick_devices_dir}/native CACHE INTERNAL
    "PulseAudio fixture pulse_devices: PULSE_SERVER")
