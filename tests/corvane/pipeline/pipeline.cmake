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
# EFB clear pipelines drawn on the device behind the layer, on the private X display.
gridfall_test(NAME corvane_pipeline_clear_device_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/clear_device_test.cpp
  LIBS ${_pipeline_libs} gf::imgui gridfall_efb_shot DISPLAY TIMEOUT 300)
if(TEST corvane_pipeline_clear_device_test)
  set_tests_properties(corvane_pipeline_clear_device_test PROPERTIES RESOURCE_LOCK x_display)
endif()
# The generated text and the populated key byte for byte against digests of earlier builds.
gridfall_test(NAME corvane_pipeline_equivalence_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/equivalence_test.cpp LIBS ${_pipeline_libs})
