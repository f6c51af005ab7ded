gridfall_test(NAME disc_test SANITIZE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/disc_test.cpp
  LIBS gridfall_runtime synth_disc)
add_dependencies(disc_test mkdisc)
