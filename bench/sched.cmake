gridfall_bench(NAME sched_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/sched_bench.cpp LIBS gridfall_runtime)
