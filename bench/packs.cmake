# Texture replacement: pack walk, lookups, runtime keys, image loads.
gridfall_bench(NAME texture_pack_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pack_bench.cpp
  LIBS corvane_texture corvane_gx corvane_pipeline corvane_gfx corvane_core PNG::PNG)
