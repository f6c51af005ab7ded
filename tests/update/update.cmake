# The updater's tests run against a real HTTPS server on loopback (https_server.py) with
# certificates that openssl makes at test time.
set(UPDATE_TEST_ENV GRIDFALL_UPDATE_REPO=gridfall-test/gridfall)
gridfall_test(NAME update_state_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/state_test.cpp
  LIBS gridfall_updater SANITIZE ENV ${UPDATE_TEST_ENV})
gridfall_test(NAME update_http_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_test.cpp
  LIBS gridfall_updater SANITIZE ENV ${UPDATE_TEST_ENV})
gridfall_test(NAME update_check_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/check_test.cpp
  LIBS gridfall_updater SANITIZE ENV ${UPDATE_TEST_ENV})
