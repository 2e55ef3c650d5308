# PipeWire test fixtures: a private stack each (session bus, pipewire, wireplumber,
# pipewire-pulse; scripts/pipewire-start.sh), for the Linux suites that run on both
# sound stacks.
#
# tonewick_pipewire_fixture(<fixture> <layout> [<args>...])
#   Makes the ctest fixture <fixture>, started before the tests that require it and
#   stopped after them, under the build tree. <layout> and <args> are
#   pipewire-start.sh's: "tones 48000 330,880", "tones 44100 440", "devices". Sets,
#   in the cache:
#     TONEWICK_PIPEWIRE_RUNTIME_<fixture>  its PIPEWIRE_RUNTIME_DIR (native clients)
#     TONEWICK_PIPEWIRE_PULSE_<fixture>    its PULSE_SERVER (pipewire-pulse)
foreach(program pipewire wireplumber pipewire-pulse pw-dump pw-cli sox pacat)
  string(MAKE_C_IDENTIFIER ${program} id)
  find_program(TONEWICK_PW_${id} ${program} REQUIRED)
endforeach()

set(tonewick_pipewire_scripts ${CMAKE_CURRENT_LIST_DIR}/../scripts)
cmake_path(NORMAL_PATH tonewick_pipewire_scripts)

function(tonewick_pipewire_fixture fixture layout)
  set(dir ${CMAKE_BINARY_DIR}/pipewire/${fixture})
  # A Unix socket path holds at most 107 bytes.
  string(LENGTH "${dir}/runtime/pulse/native" length)
  if(length GREATER 100)
    string(MD5 tree "${CMAKE_BINARY_DIR}")
    string(SUBSTRING "${tree}" 0 12 tree)
    set(dir /tmp/tonewick-pw-${tree}/${fixture})
  endif()
  add_test(NAME pipewire.start.${fixture}
           COMMAND sh ${tonewick_pipewire_scripts}/pipewire-start.sh ${dir} ${layout} ${ARGN})
  set_tests_properties(pipewire.start.${fixture} PROPERTIES FIXTURES_SETUP ${fixture} TIMEOUT 60)
  add_test(NAME pipewire.stop.${fixture}
           COMMAND sh ${tonewick_pipewire_scripts}/pipewire-stop.sh ${dir})
  set_tests_properties(pipewire.stop.${fixture} PROPERTIES FIXTURES_CLEANUP ${fixture} TIMEOUT 30)
  set(TONEWICK_PIPEWIRE_RUNTIME_${fixture} ${dir}/runtime CACHE INTERNAL
      "PipeWire fixture ${fixture}: PIPEWIRE_RUNTIME_DIR")
  set(TONEWICK_PIPEWIRE_PULSE_${fixture} unix:${dir}/runtime/pulse/native CACHE INTERNAL
      "PipeWire fixture ${fixture}: PULSE_SERVER")
endfunction()
