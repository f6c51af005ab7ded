# The GX API: bytes it appends (read back by a stand-in FIFO processor) and the state the
# command processor decodes from them.
set(_gx_api_libs corvane_gx corvane_pipeline corvane_gfx corvane_texture corvane_core)
gridfall_test(NAME corvane_gx_api_test SANITIZE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/api_test.cpp LIBS ${_gx_api_libs})
gridfall_test(NAME corvane_gx_api_decode_test SANITIZE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/api_decode_test.cpp LIBS ${_gx_api_libs})
gridfall_test(NAME corvane_gx_api_probe_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/api_probe_test.cpp)
if(TARGET corvane_gx_api_probe_test AND TARGET gx_api_probe)
  add_dependencies(corvane_gx_api_probe_test gx_api_probe)
endif()
gridfall_test(NAME corvane_gx_api_window_test SANITIZE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/api_window_test.cpp LIBS ${_gx_api_libs} ENV SDL_VIDEODRIVER=dummy)
