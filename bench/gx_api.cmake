gridfall_bench(NAME gx_api_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/gx_api_bench.cpp
  LIBS corvane_gx corvane_pipeline corvane_gfx corvane_texture corvane_core)
