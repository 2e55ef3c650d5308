include(GoogleTest)

if(CMAKE_CROSSCOMPILING)
  # Everything this first start launches (the server, Wine's own services) is
  # detached from ctest's pipes, or ctest would wait for them to close.
  # One Wine prefix and one wine server for the whole run: the prefix is made
  # once, and a persistent server saves seconds on every short test program.
  # A server left by an interrupted run is ended first, or `-w` would wait on it.
  # The first program makes a new prefix and returns once wineboot is done and the
  # server has ended (see wine-run.sh); a failure there, or of either program
  # (run with the diagnosis, their output through a file), fails this set-up
  # with what Wine said, before any test starts.
  set(quiet "</dev/null >/dev/null 2>&1")
  add_test(NAME wine.start
           COMMAND sh -c "'${TONEWICK_WINESERVER}' -k ${quiet}; \
'${CMAKE_CROSSCOMPILING_EMULATOR}' cmd /c exit 0 </dev/null || exit 1; \
'${TONEWICK_WINESERVER}' -w; '${TONEWICK_WINESERVER}' -p ${quiet} && \
'${CMAKE_CROSSCOMPILING_EMULATOR}' cmd /c exit 0 </dev/null")
  set_tests_properties(wine.start PROPERTIES FIXTURES_SETUP wine
                       ENVIRONMENT "WINEPREFIX=${TONEWICK_WINEPREFIX};TONEWICK_WINE_DIAGNOSE=1")
  add_test(NAME wine.stop COMMAND ${TONEWICK_WINESERVER} -k)
  set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine
                       ENVIRONMENT "WINEPREFIX=${TONEWICK_WINEPREFIX}")
endif()

# tonewick_wine_diagnose(): every test of the calling directory runs its Wine
# program through wine-run.sh's diagnosis (TONEWICK_WINE_DIAGNOSE): a program that
# fails before printing anything is run once more with Wine's messages on. Called
# at the end of a directory, after the tests that set ENVIRONMENT of their own.
function(tonewick_wine_diagnose)
  if(CMAKE_CROSSCOMPILING)
    get_property(tests DIRECTORY PROPERTY TESTS)
    if(tests)
      set_property(TEST ${tests} APPEND PROPERTY ENVIRONMENT TONEWICK_WINE_DIAGNOSE=1)
    endif()
  endif()
endfunction()

# The programs of the tests labelled "threads", and only those: what the tsan
# preset builds, since it runs no other test.
add_custom_target(thread_tests)

# tonewick_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...] [PROPERTIES ...])
# A GoogleTest program. Natively each test case becomes its own ctest test;
# under Wine the whole program is one ctest test (a Wine start per case would
# cost more than the tests themselves).
function(tonewick_gtest name)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE tonewick_options GTest::gtest_main ${arg_LIBS})
  if("threads" IN_LIST arg_LABELS)
    add_dependencies(thread_tests ${name})
  endif()
  if(CMAKE_CROSSCOMPILING)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/unit/unbuffered_output.cpp)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine LABELS "${arg_LABELS}"
                         ${arg_PROPERTIES})
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                         PROPERTIES LABELS "${arg_LABELS}" ${arg_PROPERTIES})
  endif()
endfunction()

if(CMAKE_CROSSCOMPILING OR TONEWICK_LINUX)
  include(${CMAKE_CURRENT_LIST_DIR}/pulse.cmake)
  include(${CMAKE_CURRENT_LIST_DIR}/xvfb.cmake)
endif()
