# The two forms of the immediate block: generated text and layouts; no device.
gridfall_test(NAME corvane_pipeline_immediate_forms_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/immediate_forms_test.cpp
  LIBS corvane_pipeline corvane_gx corvane_gfx corvane_texture corvane_core SANITIZE)
