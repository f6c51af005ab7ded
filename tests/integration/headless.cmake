# End-to-end runs of gridfall_headless on the synthetic disc and the test game module.
if(TARGET gridfall_headless)
  gridfall_test(NAME integration_frames_test SANITIZE
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/frames_test.cpp LIBS synth_disc)
  gridfall_test(NAME integration_boot_lines_test SANITIZE
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/boot_lines_test.cpp LIBS synth_disc)
  gridfall_test(NAME integration_rvz_boot_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/rvz_boot_test.cpp
    LIBS synth_disc gridfall_runtime gf::zstd LibLZMA::LibLZMA BZip2::BZip2 ZLIB::ZLIB)
  # A preloaded probe that reports static destructors: not in the sanitizer tree.
  gridfall_test(NAME integration_headless_hw_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/headless_hw_test.cpp LIBS synth_disc
    ENV "GRIDFALL_EXIT_PROBE=${CMAKE_CURRENT_BINARY_DIR}/exit_probe.so")
  foreach(t integration_frames_test integration_boot_lines_test integration_rvz_boot_test
      integration_headless_hw_test)
    if(TARGET ${t})
      add_dependencies(${t} gridfall_headless gridfall_game_module)
    endif()
  endforeach()
  if(TARGET integration_headless_hw_test)
    add_library(exit_probe MODULE ${CMAKE_CURRENT_LIST_DIR}/exit_probe.cpp)
    set_target_properties(exit_probe PROPERTIES OUTPUT_NAME exit_probe PREFIX ""
      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    add_dependencies(integration_headless_hw_test exit_probe)
  endif()
endif()
