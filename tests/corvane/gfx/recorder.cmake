# The recorder, the frame records and the render worker without a device.
set(_gfx_libs corvane_gx corvane_pipeline corvane_gfx corvane_texture corvane_core gf::xxhash)
gridfall_test(NAME corvane_gfx_recorder_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/recorder_test.cpp LIBS ${_gfx_libs} SANITIZE)
