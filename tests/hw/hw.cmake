# Hardware tests run the hardware sources against a stand-in runtime (fake_runtime.cpp), so
# that interrupts, posted callbacks and the log can be observed directly.
include(HwSources)
set(HW_TEST_SOURCES ${HW_FAKE_RUNTIME_SOURCES})

gridfall_test(NAME hw_gx_fifo SANITIZE SOURCES gx_fifo_test.cpp ${HW_TEST_SOURCES})
gridfall_test(NAME hw_registers SANITIZE SOURCES registers_test.cpp ${HW_TEST_SOURCES})
gridfall_test(NAME hw_ax SANITIZE SOURCES ax_test.cpp ${HW_TEST_SOURCES}
  ENV "HW_AX_REFERENCE=${CMAKE_CURRENT_SOURCE_DIR}/ax_reference.py")
gridfall_test(NAME hw_audio SANITIZE SOURCES audio_test.cpp ${HW_TEST_SOURCES})
gridfall_test(NAME hw_audio_unwritable SANITIZE SOURCES audio_unwritable_test.cpp ${HW_TEST_SOURCES}
  ENV "GRIDFALL_WAV=${CMAKE_CURRENT_BINARY_DIR}/hw_no_such_folder/dump.wav")
gridfall_test(NAME hw_vi SOURCES vi_test.cpp ${HW_TEST_SOURCES}
  ENV "GRIDFALL_WATCH=80001000+2,80002000,80003000+0")
gridfall_test(NAME hw_xfb SANITIZE SOURCES xfb_test.cpp ${HW_TEST_SOURCES} ENV "GRIDFALL_XFB_DUMP=100,3")
gridfall_test(NAME hw_ai SOURCES ai_test.cpp ${HW_TEST_SOURCES})

# The test game module's hardware scenarios on the real runtime (the hardware sources without
# the GX bridge, which the scenarios do not use).
if(TARGET gridfall_runtime AND TARGET gridfall_game_module)
  set(HW_RUNTIME_SOURCES ${HW_TEST_SOURCES})
  list(REMOVE_ITEM HW_RUNTIME_SOURCES ${PROJECT_SOURCE_DIR}/tests/hw/fake_runtime.cpp)
  gridfall_test(NAME hw_module SANITIZE SOURCES module_test.cpp ${HW_RUNTIME_SOURCES}
    ${PROJECT_SOURCE_DIR}/src/hle/hostpad_hle.cpp LIBS gridfall_runtime
    ENV "GRIDFALL_WAV_DSP=${CMAKE_CURRENT_BINARY_DIR}/hw_module_dsp.raw")
  if(TARGET hw_module)
    add_dependencies(hw_module gridfall_game_module)
  endif()
endif()

# The voice path's allocations, counted by replaced global allocation functions.
gridfall_test(NAME hw_ax_alloc SOURCES ax_alloc_test.cpp ${HW_TEST_SOURCES})
