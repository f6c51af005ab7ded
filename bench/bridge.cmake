# GX bridge benchmarks, on the stand-in runtime of the hardware tests.
include(HwSources)
gridfall_bench(NAME bridge_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/bridge_bench.cpp
  ${BRIDGE_FAKE_RUNTIME_SOURCES})
if(TARGET bridge_bench)
  target_include_directories(bridge_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/hw)
endif()
