gridfall_test(NAME disc_test SANITIZE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/disc_test.cpp
  LIBS gridfall_runtime synth_disc
  ENV ASAN_OPTIONS=max_allocation_size_mb=256)
add_dependencies(disc_test mkdisc)
