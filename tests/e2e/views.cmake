# The views of the main road (sign-in, home, dock, keys and groups, confirm, results, restore, the
# manual guides, lines, the official switch and the plug-ins, the top-up, key management, the
# help chat and demo mode) in headless Chromium against the scripted core of scenarios.mjs, and
# the desktop pet's pages against a scripted desktop (pet.test.mjs). Screenshots of every view,
# light and dark, go to <build>/artifacts.
foreach(part signin home dock tiles connect confirm looks buddy activity guides lines topup tokens
             chat demo pet)
  add_test(NAME web_views_${part}
    COMMAND ${DURE_NODE} --test --test-reporter=spec ${CMAKE_CURRENT_SOURCE_DIR}/${part}.test.mjs
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  # A whole file of page tests: under a loaded machine they can take minutes.
  set_tests_properties(web_views_${part} PROPERTIES TIMEOUT 900
    ENVIRONMENT "DURE_ARTIFACTS=${CMAKE_BINARY_DIR}/artifacts;DURE_WEB=${DURE_BUILT_WEB}")
endforeach()

# The scenarios' client rows against the real core's answer, through dure-cli.
if(TARGET dure-cli)
  add_test(NAME web_views_scenarios
    COMMAND ${DURE_NODE} --test --test-reporter=spec ${CMAKE_CURRENT_SOURCE_DIR}/scenarios.test.mjs
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(web_views_scenarios PROPERTIES TIMEOUT 120
    ENVIRONMENT "DURE_CLI=$<TARGET_FILE:dure-cli>")
endif()

# Every command the pages call: its shape held against the real core's answer (dure-cli against
# the fake service), the page tests' scripted answers and the demo's.
if(TARGET dure-cli AND TARGET fake-service)
  add_test(NAME web_views_contract
    COMMAND ${DURE_NODE} --test --test-reporter=spec ${CMAKE_CURRENT_SOURCE_DIR}/contract.test.mjs
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(web_views_contract PROPERTIES TIMEOUT 600
    ENVIRONMENT "DURE_CLI=$<TARGET_FILE:dure-cli>;DURE_FAKE_SERVICE=$<TARGET_FILE:fake-service>;DURE_ARTIFACTS=${CMAKE_BINARY_DIR}/artifacts;DURE_WEB=${DURE_BUILT_WEB}")
endif()
