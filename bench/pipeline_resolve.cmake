gridfall_bench(NAME pipeline_resolve_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipeline_resolve_bench.cpp
  LIBS corvane_pipeline corvane_gx corvane_gfx corvane_texture corvane_core gf::xxhash)
