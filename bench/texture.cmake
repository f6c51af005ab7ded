# GX texture decoding throughput per format, size, chain and instruction set.
# The texture area links with the rest of the layer it calls into.
set(GRIDFALL_TEXTURE_LIBS corvane_texture corvane_gx corvane_pipeline corvane_gfx corvane_core)
gridfall_bench(NAME texture_decode_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/texture_bench.cpp
  LIBS ${GRIDFALL_TEXTURE_LIBS})
# Static-texture creation and update_texture_bindings on a headless device.
gridfall_bench(NAME texture_cache_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/texture_cache_bench.cpp
  LIBS texture_probe_device)
