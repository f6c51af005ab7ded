# The GX API: bytes it appends (read back by a stand-in FIFO processor) and the state the
# command processor decodes from them.
set(_gx_api_libs corvane_gx corvane_pipeline corvane_gfx corvane_texture corvane_core)
gridfall_test(NAME corvane_gx_api_test SANITIZE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/api_test.cpp LIBS ${_gx_api_libs})
gridfall_test(NAME corvane_gx_api_decode_test SANITIZE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/api_decode_test.cpp LIBS ${_gx_api_libs})
