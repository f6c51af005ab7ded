gridfall_test(NAME corvane_log_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_test.cpp
  LIBS corvane_core SANITIZE)
gridfall_test(NAME corvane_file_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_test.cpp
  LIBS corvane_core SANITIZE)
gridfall_test(NAME corvane_thread_clock_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/thread_clock_test.cpp
  LIBS corvane_core SANITIZE)
