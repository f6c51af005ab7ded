# The test game's gx-picture frames drawn on lavapipe, end to end.
gridfall_test(NAME gx_picture_gpu_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gx_picture_gpu_test.cpp
  LIBS gridfall_app gridfall_hw gridfall_hle gridfall_game corvane_gx corvane_input gridfall_runtime
       synth_disc gridfall_efb_shot
  DISPLAY TIMEOUT 300)
if(TARGET gx_picture_gpu_test)
  add_dependencies(gx_picture_gpu_test gridfall_game_module)
endif()

# gridfall_headless --gpu --shot on the private X display.
if(TARGET gridfall_headless)
  gridfall_test(NAME gx_headless_gpu_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/headless_gpu_test.cpp
    LIBS synth_disc corvane_texture corvane_core DISPLAY TIMEOUT 300)
  if(TARGET gx_headless_gpu_test)
    add_dependencies(gx_headless_gpu_test gridfall_headless gridfall_game_module)
  endif()
endif()
