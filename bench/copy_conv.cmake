# EFB copy conversion passes against a plain texture copy on lavapipe (needs an X display).
gridfall_bench(NAME copy_conv_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/copy_conv_bench.cpp
  LIBS corvane_texture corvane_gx corvane_pipeline corvane_gfx corvane_core gridfall_efb_shot
    gf::imgui)
