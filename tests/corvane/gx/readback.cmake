# Captures without a device: client checks, FIFO bytes, the command side's jobs, reads.
gridfall_test(NAME corvane_gx_readback_test SANITIZE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/readback_test.cpp
  LIBS corvane_gx corvane_pipeline corvane_gfx corvane_texture corvane_core)
