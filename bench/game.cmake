# The disc overlay on reads it does not change.
gridfall_bench(NAME game_overlay_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/game_overlay_bench.cpp
  ${PROJECT_SOURCE_DIR}/src/game/overlay.cpp LIBS gridfall_runtime synth_disc)
