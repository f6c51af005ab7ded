# corvane_smoke: starts the layer from a configuration record, presents frames and shuts down;
# options for the backend, CPU adapters, a cleared EFB colour, an ImGui window and a
# screenshot of the X screen.
add_executable(corvane_smoke ${CMAKE_CURRENT_LIST_DIR}/smoke/main.cpp)
target_link_libraries(corvane_smoke PRIVATE
  corvane_core corvane_input corvane_gfx corvane_gx corvane_pipeline corvane_texture
  gridfall_platform gf::webgpu gf::imgui Threads::Threads)
set_target_properties(corvane_smoke PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/testing)
