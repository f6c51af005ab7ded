# EFB copies, copy-clears, offscreen passes, snapshots and encoder tasks: the recorder without a
# device, and whole frames on the device behind the layer, on the private X display.
set(_offscreen_libs corvane_gx corvane_pipeline corvane_gfx corvane_texture corvane_core gf::xxhash)
gridfall_test(NAME corvane_gfx_efb_copy_test SANITIZE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/efb_copy_test.cpp LIBS ${_offscreen_libs})
gridfall_test(NAME corvane_gfx_offscreen_device_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/offscreen_device_test.cpp
  LIBS ${_offscreen_libs} gf::imgui gridfall_efb_shot DISPLAY TIMEOUT 300)
if(TEST corvane_gfx_offscreen_device_test)
  set_tests_properties(corvane_gfx_offscreen_device_test PROPERTIES RESOURCE_LOCK x_display)
endif()
