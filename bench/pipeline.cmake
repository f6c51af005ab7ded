gridfall_bench(NAME pipeline_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipeline_bench.cpp
  LIBS pipeline_probe_lib)
