gridfall_test(NAME dvd_test SANITIZE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dvd_test.cpp
  LIBS gridfall_runtime synth_disc)
