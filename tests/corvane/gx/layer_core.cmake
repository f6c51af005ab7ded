set(_gx_libs corvane_gx corvane_pipeline corvane_gfx corvane_texture corvane_core)
gridfall_test(NAME corvane_gx_decode_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/decode_test.cpp LIBS ${_gx_libs} SANITIZE)
gridfall_test(NAME corvane_gx_draw_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/draw_test.cpp LIBS ${_gx_libs} SANITIZE)
gridfall_test(NAME corvane_gx_fifo_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fifo_test.cpp LIBS ${_gx_libs} SANITIZE)
gridfall_test(NAME corvane_gx_tex_size_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tex_size_test.cpp LIBS ${_gx_libs})
# Guest frames from the GX bridge (the hardware sources on the stand-in runtime) replayed
# through the layer FIFO.
include(HwSources)
set(_gx_bridge_sources ${BRIDGE_FAKE_RUNTIME_SOURCES})
list(REMOVE_ITEM _gx_bridge_sources ${PROJECT_SOURCE_DIR}/src/corvane/gx/tex_buffer_size.cpp)
gridfall_test(NAME corvane_gx_bridge_frames_test SANITIZE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bridge_frames_test.cpp ${_gx_bridge_sources}
  LIBS ${_gx_libs})
