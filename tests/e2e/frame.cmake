# The main page's frame in headless Chromium (Debian's package), driven by playwright-core from
# tests/e2e/node_modules (scripts/setup runs npm ci there). Screenshots go to <build>/artifacts.
find_program(DURE_NODE node REQUIRED)
add_test(NAME web_frame
  COMMAND ${DURE_NODE} --test --test-reporter=spec ${CMAKE_CURRENT_SOURCE_DIR}/frame.test.mjs
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
set_tests_properties(web_frame PROPERTIES TIMEOUT 300
  ENVIRONMENT "DURE_ARTIFACTS=${CMAKE_BINARY_DIR}/artifacts;DURE_WEB=${DURE_BUILT_WEB}")
