# EFB copy conversion: the rules without a device, and every pipeline on the device behind the
# layer, on the private X display.
set(_copy_conv_libs corvane_texture corvane_gx corvane_pipeline corvane_gfx corvane_core)
gridfall_test(NAME texture_copy_conv_test SANITIZE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/copy_conv_test.cpp
  LIBS ${_copy_conv_libs})
gridfall_test(NAME texture_copy_conv_device_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/copy_conv_device_test.cpp
  LIBS ${_copy_conv_libs} gf::imgui gridfall_efb_shot DISPLAY TIMEOUT 300)
if(TEST texture_copy_conv_device_test)
  set_tests_properties(texture_copy_conv_device_test PROPERTIES RESOURCE_LOCK x_display)
endif()
