# The controller road's per-frame and per-event costs through SDL virtual pads (no display).
gridfall_bench(NAME input_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/input_bench.cpp LIBS corvane_input gridfall_hle)
