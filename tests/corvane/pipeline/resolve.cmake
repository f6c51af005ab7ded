set(_resolve_libs corvane_pipeline corvane_gx corvane_gfx corvane_texture corvane_core)
# Pipeline resolution, queues and the frame budget with jobs of the test's own.
gridfall_test(NAME corvane_pipeline_resolution_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/resolution_test.cpp LIBS ${_resolve_libs} gf::xxhash SANITIZE)
# On the device behind the layer, on the private X display: EFB clear pipelines, the GX
# pipeline layout, refused builds and the constant-alpha split.
foreach(t clear_device pipeline_device)
  gridfall_test(NAME corvane_pipeline_${t}_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}_test.cpp
    LIBS ${_resolve_libs} gf::imgui gridfall_efb_shot DISPLAY TIMEOUT 300)
  if(TEST corvane_pipeline_${t}_test)
    set_tests_properties(corvane_pipeline_${t}_test PROPERTIES RESOURCE_LOCK x_display)
  endif()
endforeach()
# The pipeline cache on disk without a device.
gridfall_test(NAME corvane_pipeline_cache_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipeline_cache_test.cpp LIBS ${_resolve_libs} SQLite::SQLite3 SANITIZE
  TIMEOUT 600)
# gridfall_headless --gpu --cache on the private X display.
if(TARGET gridfall_headless)
  gridfall_test(NAME corvane_pipeline_headless_cache_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/headless_cache_test.cpp
    LIBS synth_disc corvane_texture corvane_core SQLite::SQLite3 DISPLAY TIMEOUT 600)
  if(TARGET corvane_pipeline_headless_cache_test)
    add_dependencies(corvane_pipeline_headless_cache_test gridfall_headless gridfall_game_module)
    set_tests_properties(corvane_pipeline_headless_cache_test PROPERTIES RESOURCE_LOCK x_display)
  endif()
endif()
