# The window, the WebGPU device and the present path: the smoke tool on the private X display.
gridfall_test(NAME corvane_window_smoke_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_smoke_test.cpp
  DISPLAY TIMEOUT 300)
add_dependencies(corvane_window_smoke_test corvane_smoke)
