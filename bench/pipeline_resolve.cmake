gridfall_bench(NAME pipeline_resolve_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipeline_resolve_bench.cpp
  LIBS corvane_pipeline corvane_gx corvane_gfx corvane_texture corvane_core gf::xxhash)
# The compile thread on lavapipe (needs an X display).
gridfall_bench(NAME pipeline_compile_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipeline_compile_bench.cpp
  LIBS corvane_core corvane_input corvane_gfx corvane_gx corvane_pipeline corvane_texture
    gridfall_platform gf::webgpu gf::imgui)
