set(_gx_libs corvane_gx corvane_pipeline corvane_gfx corvane_texture corvane_core)
gridfall_test(NAME corvane_gx_decode_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/decode_test.cpp LIBS ${_gx_libs} SANITIZE)
gridfall_test(NAME corvane_gx_draw_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/draw_test.cpp LIBS ${_gx_libs} SANITIZE)
gridfall_test(NAME corvane_gx_fifo_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fifo_test.cpp LIBS ${_gx_libs} SANITIZE)
gridfall_test(NAME corvane_gx_tex_size_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tex_size_test.cpp LIBS ${_gx_libs})
