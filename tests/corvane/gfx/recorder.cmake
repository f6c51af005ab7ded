# The recorder, the frame records and the render worker without a device.
set(_gfx_libs corvane_gx corvane_pipeline corvane_gfx corvane_texture corvane_core gf::xxhash)
gridfall_test(NAME corvane_gfx_recorder_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/recorder_test.cpp LIBS ${_gfx_libs} SANITIZE)
gridfall_test(NAME corvane_gfx_render_worker_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/render_worker_test.cpp LIBS ${_gfx_libs} SANITIZE)

# On the device behind the layer's window, on the private X display.
gridfall_test(NAME corvane_gfx_frame_device_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_device_test.cpp LIBS corvane_core gf::imgui gridfall_efb_shot
  DISPLAY TIMEOUT 300)
foreach(t corvane_gfx_frame_device_test gx_picture_gpu_test gx_headless_gpu_test)
  if(TEST ${t})
    set_tests_properties(${t} PROPERTIES RESOURCE_LOCK x_display)
  endif()
endforeach()
