# Texture replacement: pack walk, lookups, runtime keys, image loads, frame-end uploads (on a
# headless device).
gridfall_bench(NAME texture_pack_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pack_bench.cpp
  LIBS texture_probe_device PNG::PNG)
