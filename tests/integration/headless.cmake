# End-to-end runs of gridfall_headless on the synthetic disc and the test game module.
if(TARGET gridfall_headless)
  gridfall_test(NAME integration_frames_test SANITIZE
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/frames_test.cpp LIBS synth_disc)
  gridfall_test(NAME integration_rvz_boot_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/rvz_boot_test.cpp LIBS synth_disc)
  foreach(t integration_frames_test integration_rvz_boot_test)
    if(TARGET ${t})
      add_dependencies(${t} gridfall_headless gridfall_game_module)
    endif()
  endforeach()
endif()
