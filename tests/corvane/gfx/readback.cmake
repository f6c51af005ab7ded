# Readback: the core without a device, and the GPU passes on the device. The device and smoke
# tests also run in the sanitizer tree with AddressSanitizer and UBSan but without the leak
# check: dbus and Mesa's Vulkan drivers keep memory until exit (corvane_window_leak_test
# checks the layer's own leaks by attributing each allocation).
set(_no_leak_check ASAN_OPTIONS=detect_leaks=0)
set(_readback_libs corvane_gx corvane_pipeline corvane_gfx corvane_texture corvane_core gf::xxhash)
gridfall_test(NAME corvane_gfx_readback_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/readback_test.cpp LIBS ${_readback_libs} SANITIZE)
gridfall_test(NAME corvane_gfx_readback_device_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/readback_device_test.cpp
  LIBS ${_readback_libs} gf::imgui gridfall_efb_shot SANITIZE DISPLAY TIMEOUT 300
  ENV ${_no_leak_check})
if(TEST corvane_gfx_readback_device_test)
  set_tests_properties(corvane_gfx_readback_device_test PROPERTIES RESOURCE_LOCK x_display)
endif()
# The smoke tool's capture options.
gridfall_test(NAME corvane_gfx_readback_smoke_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/readback_smoke_test.cpp LIBS corvane_gx SANITIZE DISPLAY
  TIMEOUT 300 ENV ${_no_leak_check})
if(TARGET corvane_gfx_readback_smoke_test)
  add_dependencies(corvane_gfx_readback_smoke_test corvane_smoke)
  set_tests_properties(corvane_gfx_readback_smoke_test PROPERTIES RESOURCE_LOCK x_display)
endif()
