# What the Node.js test tiers need, checked once at configure time so that a
# missing piece shows here and not as failed tests: Node 20 or later, Debian's
# chromium on PATH (as the tests themselves find it) and the pinned npm packages.
include_guard(GLOBAL)
find_program(TONEWICK_NODE node)
if(NOT TONEWICK_NODE)
  message(FATAL_ERROR "node is missing: run scripts/deps.sh in ${PROJECT_SOURCE_DIR}, "
                      "which installs every package the build and the tests need")
endif()
execute_process(COMMAND ${TONEWICK_NODE} --version OUTPUT_VARIABLE node_version
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(node_version VERSION_LESS "v20")
  message(FATAL_ERROR "the Node.js tests need Node 20 or later; found ${node_version}")
endif()
find_program(TONEWICK_CHROMIUM chromium)
if(NOT TONEWICK_CHROMIUM)
  message(FATAL_ERROR "chromium is missing: run scripts/deps.sh in ${PROJECT_SOURCE_DIR}, "
                      "which installs every package the build and the tests need")
endif()
if(NOT EXISTS ${PROJECT_SOURCE_DIR}/node_modules/playwright-core/package.json)
  message(FATAL_ERROR "playwright-core is missing: run scripts/deps.sh in ${PROJECT_SOURCE_DIR}, "
                      "which installs every package the build and the tests need")
endif()
