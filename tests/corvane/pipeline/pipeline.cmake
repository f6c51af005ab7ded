set(_pipeline_libs corvane_pipeline corvane_gx corvane_gfx corvane_texture corvane_core)
# The key, names, shader info, uniform sizes, viewport and scissor; no device.
gridfall_test(NAME corvane_pipeline_config_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_test.cpp LIBS ${_pipeline_libs} SANITIZE)
# Generated modules and pipelines on the real device (lavapipe).
gridfall_test(NAME corvane_pipeline_compile_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/compile_test.cpp LIBS pipeline_probe_lib TIMEOUT 900)
# Guest values the hardware leaves undefined (also in the sanitizer tree).
gridfall_test(NAME corvane_pipeline_guest_values_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/guest_values_test.cpp LIBS pipeline_probe_lib SANITIZE)
if(GRIDFALL_SANITIZE)
  target_compile_definitions(corvane_pipeline_guest_values_test PRIVATE GUEST_VALUES_ON_DEVICE=0)
else()
  target_compile_definitions(corvane_pipeline_guest_values_test PRIVATE GUEST_VALUES_ON_DEVICE=1)
endif()
# The probe tool on a good and a bad file.
gridfall_test(NAME corvane_pipeline_probe_tool_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/probe_tool_test.cpp)
if(TARGET corvane_pipeline_probe_tool_test)
  add_dependencies(corvane_pipeline_probe_tool_test pipeline_probe)
endif()
# Rendered values against a CPU evaluation of the same stages.
gridfall_test(NAME corvane_pipeline_render_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/render_test.cpp LIBS pipeline_probe_lib)
# The generated text and the populated key byte for byte against digests of earlier builds.
gridfall_test(NAME corvane_pipeline_equivalence_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/equivalence_test.cpp LIBS ${_pipeline_libs} SANITIZE)
