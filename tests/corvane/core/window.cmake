# The window, the WebGPU device and the present path: the smoke tool on the private X display.
gridfall_test(NAME corvane_window_smoke_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_smoke_test.cpp
  DISPLAY TIMEOUT 300)
if(TARGET corvane_window_smoke_test)
  add_dependencies(corvane_window_smoke_test corvane_smoke)
endif()

# Size, letterbox, format and limit arithmetic; no window, no device.
gridfall_test(NAME corvane_window_tables_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_tables_test.cpp
  LIBS corvane_core SANITIZE)

# Event translation on SDL's dummy video driver.
gridfall_test(NAME corvane_window_events_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_events_test.cpp
  LIBS corvane_core SANITIZE ENV SDL_VIDEODRIVER=dummy)

# The layer's uncaptured-error callback behind a real device on lavapipe (no window).
gridfall_test(NAME corvane_window_device_errors_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_device_errors_test.cpp
  LIBS corvane_core)

# LeakSanitizer over the smoke tool of the sanitizer tree (skipped in the normal tree).
gridfall_test(NAME corvane_window_leak_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_leak_test.cpp
  SANITIZE DISPLAY TIMEOUT 300)
add_dependencies(corvane_window_leak_test corvane_smoke)

# The layer in this process on the private X display.
gridfall_test(NAME corvane_window_layer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_layer_test.cpp
  LIBS corvane_core gf::imgui DISPLAY TIMEOUT 300)

# xvfb-run -a picks its display number racily: one private X server at a time.
foreach(t corvane_window_smoke_test corvane_window_layer_test corvane_window_leak_test)
  if(TEST ${t})
    set_tests_properties(${t} PROPERTIES RESOURCE_LOCK x_display)
  endif()
endforeach()
