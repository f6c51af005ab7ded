# GX bridge tests: the hardware sources on the stand-in runtime, with the application's
# settings and render aspect, the game-state reader and the layer's texture-size rule.
include(HwSources)
set(BRIDGE_TEST_SOURCES ${BRIDGE_FAKE_RUNTIME_SOURCES})

gridfall_test(NAME hw_bridge SANITIZE SOURCES bridge_test.cpp ${BRIDGE_TEST_SOURCES})
gridfall_test(NAME hw_bridge_handoff SANITIZE SOURCES bridge_handoff_test.cpp ${BRIDGE_TEST_SOURCES})
gridfall_test(NAME hw_bridge_debug SANITIZE SOURCES bridge_debug_test.cpp ${BRIDGE_TEST_SOURCES})

# The bridge reads the application's settings and render aspect and the layer's texture
# sizes: whatever links the hardware area links those too.
if(TARGET gridfall_hw AND TARGET gridfall_app AND TARGET corvane_gx)
  target_link_libraries(gridfall_hw INTERFACE gridfall_app corvane_gx)
endif()

# gridfall_headless holding frames: the bridge's own handoff timing from the guest side.
if(TARGET gridfall_headless AND TARGET synth_disc)
  gridfall_test(NAME hw_bridge_headless SOURCES bridge_headless_test.cpp LIBS synth_disc)
  if(TARGET hw_bridge_headless)
    add_dependencies(hw_bridge_headless gridfall_headless gridfall_game_module)
  endif()
  # The frame dumps end to end, replayed through the layer.
  gridfall_test(NAME hw_bridge_dump_headless SANITIZE SOURCES bridge_dump_headless_test.cpp
    LIBS synth_disc corvane_gx corvane_pipeline corvane_gfx corvane_texture corvane_core)
  if(TARGET hw_bridge_dump_headless)
    add_dependencies(hw_bridge_dump_headless gridfall_headless gridfall_game_module)
  endif()
endif()

# The gather pipe written in pieces against the parser fed whole: same sink calls, same frames.
gridfall_test(NAME hw_gx_ingest_equivalence SANITIZE SOURCES gx_ingest_equivalence_test.cpp ${BRIDGE_TEST_SOURCES})
