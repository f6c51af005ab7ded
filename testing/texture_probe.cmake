# texture_probe: a raw GX texture decoded on the CPU, or through the texture cache on a
# headless device and sampled back (see its main.cpp).
add_executable(texture_probe ${CMAKE_CURRENT_LIST_DIR}/texture_probe/main.cpp)
target_link_libraries(texture_probe PRIVATE corvane_texture corvane_gx corvane_pipeline
  corvane_gfx corvane_core gridfall_efb_shot)
set_target_properties(texture_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/testing)
