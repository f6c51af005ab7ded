# GX texture decoding throughput per format, size, chain and instruction set.
gridfall_bench(NAME texture_decode_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/texture_bench.cpp
  LIBS corvane_texture)
