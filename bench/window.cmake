# The layer's frame and present callback on lavapipe (needs an X display; see the source).
gridfall_bench(NAME window_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_bench.cpp
  LIBS corvane_core corvane_input corvane_gfx corvane_gx corvane_pipeline corvane_texture
    gridfall_platform gf::webgpu gf::imgui)
