# Readback: client and command sides, read, and the GPU passes on lavapipe (needs an X display).
gridfall_bench(NAME readback_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/readback_bench.cpp
  LIBS corvane_core corvane_input corvane_gfx corvane_gx corvane_pipeline corvane_texture
    gridfall_platform gf::webgpu gf::imgui)
