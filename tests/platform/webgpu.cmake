# Our WebGPU declarations against the real Dawn library (lavapipe, no window).
gridfall_test(NAME webgpu_declarations_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/webgpu_test.cpp
  LIBS gf::webgpu)
