# The frame renderer: recording, arena appends, encoding on lavapipe (needs an X display).
gridfall_bench(NAME frame_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_bench.cpp
  LIBS corvane_core corvane_input corvane_gfx corvane_gx corvane_pipeline corvane_texture
    gridfall_platform gf::webgpu gf::imgui)
