# pipeline_probe CONFIG.json [--wgsl] [--render WxH --probe X,Y]...: a pipeline key from JSON,
# its generated module and pipeline built on a real device. The probe source travels with
# the interface target into the pipeline tests too.
add_library(pipeline_probe_lib INTERFACE)
target_sources(pipeline_probe_lib INTERFACE ${CMAKE_CURRENT_LIST_DIR}/pipeline_probe/probe.cpp)
target_include_directories(pipeline_probe_lib INTERFACE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
target_link_libraries(pipeline_probe_lib INTERFACE corvane_pipeline corvane_gx corvane_gfx
  corvane_texture corvane_core nlohmann_json::nlohmann_json)
add_executable(pipeline_probe ${CMAKE_CURRENT_LIST_DIR}/pipeline_probe/main.cpp)
target_link_libraries(pipeline_probe PRIVATE pipeline_probe_lib)
set_target_properties(pipeline_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/testing)
