gridfall_bench(NAME card_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/card_bench.cpp LIBS corvane_card)
