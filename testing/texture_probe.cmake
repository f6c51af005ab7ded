# texture_probe: a raw GX texture decoded on the CPU, or through the texture cache on a
# headless device and sampled back, or an EFB copy in a headless frame (see its main.cpp). The
# headless device also serves the texture benchmarks.
add_library(texture_probe_device STATIC ${CMAKE_CURRENT_LIST_DIR}/texture_probe/headless_device.cpp)
target_include_directories(texture_probe_device PUBLIC ${CMAKE_CURRENT_LIST_DIR}/texture_probe
  ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(texture_probe_device PUBLIC corvane_texture corvane_gx corvane_pipeline
  corvane_gfx corvane_core gridfall_efb_shot)
add_executable(texture_probe ${CMAKE_CURRENT_LIST_DIR}/texture_probe/main.cpp)
target_include_directories(texture_probe PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(texture_probe PRIVATE texture_probe_device gridfall_efb_shot)
set_target_properties(texture_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/testing)
