set(_pipeline_libs corvane_pipeline corvane_gx corvane_gfx corvane_texture corvane_core)
# The key, names, shader info, uniform sizes, viewport and scissor; no device.
gridfall_test(NAME corvane_pipeline_config_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_test.cpp LIBS ${_pipeline_libs} SANITIZE)
# Generated modules and pipelines on the real device (lavapipe).
gridfall_test(NAME corvane_pipeline_compile_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/compile_test.cpp LIBS pipeline_probe_lib TIMEOUT 900)
