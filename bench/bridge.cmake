# GX bridge benchmarks, on the stand-in runtime of the hardware tests.
file(GLOB BRIDGE_BENCH_HW_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/hw/*.cpp)
gridfall_bench(NAME bridge_bench SOURCES
  ${PROJECT_SOURCE_DIR}/bench/bridge_bench.cpp
  ${BRIDGE_BENCH_HW_SOURCES}
  ${PROJECT_SOURCE_DIR}/src/hle/hostpad.cpp
  ${PROJECT_SOURCE_DIR}/src/app/settings.cpp
  ${PROJECT_SOURCE_DIR}/src/app/render_aspect.cpp
  ${PROJECT_SOURCE_DIR}/src/game/gamestate.cpp
  ${PROJECT_SOURCE_DIR}/src/corvane/gx/tex_buffer_size.cpp
  ${PROJECT_SOURCE_DIR}/tests/hw/fake_runtime.cpp)
if(TARGET bridge_bench)
  target_include_directories(bridge_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/hw)
endif()
