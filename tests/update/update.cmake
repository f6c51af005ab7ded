# The updater's tests run against a real HTTPS server on loopback (https_server.py) with
# certificates that openssl makes at test time.
set(UPDATE_TEST_ENV GRIDFALL_UPDATE_REPO=gridfall-test/gridfall)
gridfall_test(NAME update_state_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/state_test.cpp
  LIBS gridfall_updater SANITIZE ENV ${UPDATE_TEST_ENV})
gridfall_test(NAME update_http_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_test.cpp
  LIBS gridfall_updater SANITIZE ENV ${UPDATE_TEST_ENV})
gridfall_test(NAME update_check_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/check_test.cpp
  LIBS gridfall_updater SANITIZE ENV ${UPDATE_TEST_ENV})
gridfall_test(NAME update_install_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/install_test.cpp
  LIBS gridfall_updater SANITIZE ENV ${UPDATE_TEST_ENV})
# Runs build/testing/gridfall_update as a separate process (killed on purpose).
if(TARGET gridfall_update)
  gridfall_test(NAME update_tool_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tool_test.cpp
    LIBS gridfall_updater ENV ${UPDATE_TEST_ENV})
  add_dependencies(update_tool_test gridfall_update)
endif()
