gridfall_test(NAME dvd_test SANITIZE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dvd_test.cpp
  LIBS gridfall_runtime synth_disc)

gridfall_test(NAME dvd_module_test SANITIZE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dvd_module_test.cpp
  LIBS gridfall_runtime gridfall_hle synth_disc)
add_dependencies(dvd_module_test gridfall_game_module)
