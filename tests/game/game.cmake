set(game_overlay_source ${PROJECT_SOURCE_DIR}/src/game/overlay.cpp)
gridfall_test(NAME game_overlay_test SANITIZE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/overlay_test.cpp ${game_overlay_source}
  LIBS gridfall_runtime synth_disc)
gridfall_test(NAME game_overlay_empty_test SANITIZE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/overlay_edge_test.cpp ${game_overlay_source}
  LIBS gridfall_runtime synth_disc)
gridfall_test(NAME game_overlay_hostile_test SANITIZE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/overlay_edge_test.cpp ${game_overlay_source}
  LIBS gridfall_runtime synth_disc)
if(TARGET game_overlay_hostile_test)
  target_compile_definitions(game_overlay_hostile_test PRIVATE OVERLAY_HOSTILE)
endif()
