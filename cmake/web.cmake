# The pages under web/ are compiled into the program: tools/embed-web turns every file (found
# again at each configure, so new files need no edit here) into a generated table that the core
# layer links through dure_web. The scripts under web/src/<name>/ (app, pet, bubble) are joined,
# with those of web/src/shared/, into the served <name>.js; the served files are also written to
# <build>/web, where the page tests load them.
add_executable(embed-web ${CMAKE_SOURCE_DIR}/tools/embed-web/main.cpp)
target_include_directories(embed-web PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(embed-web PRIVATE OpenSSL::Crypto)

file(GLOB_RECURSE DURE_WEB_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/web/*)
set(DURE_WEB_TABLE ${CMAKE_BINARY_DIR}/generated/web_table.cpp)
set(DURE_BUILT_WEB ${CMAKE_BINARY_DIR}/web)
add_custom_command(
  OUTPUT ${DURE_WEB_TABLE}
  COMMAND embed-web ${CMAKE_SOURCE_DIR}/web ${DURE_WEB_TABLE} ${DURE_BUILT_WEB}
  DEPENDS embed-web ${DURE_WEB_FILES}
  COMMENT "Embedding the pages"
  VERBATIM)

add_library(dure_web STATIC ${DURE_WEB_TABLE})
target_include_directories(dure_web PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(dure_core PUBLIC dure_web)

# The update verification key (Base64 of a minisign public-key file) comes from the build only. A
# release build passes its own with -DDURE_UPDATE_PUBKEY=...; without one the program has no key
# and refuses every update. The test key of tests/fixtures/update-key (made with `minisign -G -W`)
# has its secret half in the repository: only the tests trust it (tests/CMakeLists.txt gives it to
# the test programs, tests/e2e to a test-only build of the app), never a program that is shipped.
set(DURE_UPDATE_PUBKEY "" CACHE STRING "Base64 of the minisign public-key file that verifies updates")
set(DURE_TEST_UPDATE_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOTk1NURFQzU2QTcyRTI3NQpSV1IxNG5KcXhkNVZtY3o3QmdpTjloMmsxcmJWME9oSURZRVg0alRhV1Q2VWd2a3B1bGlJeGIycgo=")
if(DURE_UPDATE_PUBKEY STREQUAL DURE_TEST_UPDATE_PUBKEY)
  message(FATAL_ERROR "DURE_UPDATE_PUBKEY is the tests' key, whose secret half is public")
elseif(NOT DURE_UPDATE_PUBKEY)
  message(WARNING "No DURE_UPDATE_PUBKEY given: this build refuses every update")
endif()
target_compile_definitions(dure_platform PRIVATE DURE_UPDATE_PUBKEY_OF_BUILD="${DURE_UPDATE_PUBKEY}")
