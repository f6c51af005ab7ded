# gx_api_probe SCRIPT: the FIFO bytes of each GX API call of a script.
add_executable(gx_api_probe ${CMAKE_CURRENT_LIST_DIR}/gx_api_probe/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gx_api_probe/probe.cpp)
target_link_libraries(gx_api_probe PRIVATE corvane_gx corvane_pipeline corvane_gfx corvane_texture
  corvane_core Threads::Threads)
target_include_directories(gx_api_probe PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
set_target_properties(gx_api_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/testing)
