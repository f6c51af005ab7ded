# Hardware benchmarks run against the stand-in runtime of the hardware tests.
include(HwSources)
gridfall_bench(NAME hw_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/hw_bench.cpp ${HW_FAKE_RUNTIME_SOURCES})
