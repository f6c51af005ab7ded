gridfall_bench(NAME layer_core_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/layer_core_bench.cpp
  LIBS corvane_gx corvane_pipeline corvane_gfx corvane_texture corvane_core)
