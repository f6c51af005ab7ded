set(game_overlay_source ${PROJECT_SOURCE_DIR}/src/game/overlay.cpp)
gridfall_test(NAME game_overlay_test SANITIZE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/overlay_test.cpp ${game_overlay_source}
  LIBS gridfall_runtime synth_disc)
gridfall_test(NAME game_overlay_empty_test SANITIZE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/overlay_edge_test.cpp ${game_overlay_source}
  LIBS gridfall_runtime synth_disc)
gridfall_test(NAME game_overlay_hostile_test SANITIZE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/overlay_edge_test.cpp ${game_overlay_source}
  LIBS gridfall_runtime synth_disc)
if(TARGET game_overlay_hostile_test)
  target_compile_definitions(game_overlay_hostile_test PRIVATE OVERLAY_HOSTILE)
endif()
foreach(placement IN ITEMS 1 2 3)
  gridfall_test(NAME game_overlay_placement${placement}_test SANITIZE
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/overlay_placement_test.cpp ${game_overlay_source}
    LIBS gridfall_runtime synth_disc)
  if(TARGET game_overlay_placement${placement}_test)
    target_compile_definitions(game_overlay_placement${placement}_test PRIVATE OVERLAY_PLACEMENT=${placement})
  endif()
endforeach()

# The options table over the settings record alone.
set(game_options_sources ${CMAKE_CURRENT_LIST_DIR}/options_test.cpp ${PROJECT_SOURCE_DIR}/src/game/options.cpp
  ${PROJECT_SOURCE_DIR}/src/app/settings.cpp)
gridfall_test(NAME game_options_test SANITIZE SOURCES ${game_options_sources})
gridfall_test(NAME game_options_launcher_test SANITIZE SOURCES ${game_options_sources} ENV TESSARY=1)
gridfall_test(NAME game_options_tessary11_test SANITIZE SOURCES ${game_options_sources} ENV TESSARY=11)

# The menu files and their patchers (with the overlay they register with).
set(game_menu_sources ${GRIDFALL_GAME_MENU_SOURCES})
gridfall_test(NAME game_menu_patch_test SANITIZE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/menu_patch_test.cpp ${game_menu_sources}
  LIBS gridfall_runtime synth_disc)
gridfall_test(NAME game_menus_overlay_test SANITIZE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/menus_overlay_test.cpp ${game_menu_sources}
  LIBS gridfall_runtime synth_disc)
gridfall_test(NAME game_menus_overlay_refused_test SANITIZE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/menus_overlay_refused_test.cpp ${game_menu_sources}
  LIBS gridfall_runtime synth_disc)

# Cheats and the match-state probe on guest memory, with the host pad they notify.
gridfall_test(NAME game_cheats_test SANITIZE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cheats_test.cpp ${PROJECT_SOURCE_DIR}/src/game/cheats.cpp
    ${PROJECT_SOURCE_DIR}/src/app/settings.cpp
  LIBS gridfall_hle gridfall_runtime)

# Wide-screen culling over fake frustum functions in the runtime's function table.
gridfall_test(NAME game_widecull_test SANITIZE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/widecull_test.cpp ${PROJECT_SOURCE_DIR}/src/game/widecull.cpp
    ${PROJECT_SOURCE_DIR}/src/game/gamestate.cpp ${PROJECT_SOURCE_DIR}/src/app/settings.cpp
    ${PROJECT_SOURCE_DIR}/src/app/render_aspect.cpp
  LIBS gridfall_runtime)

# Movie skip, fast boot and the debug hooks, with stand-ins for the frame counter and fast boot.
gridfall_test(NAME game_hooks_test SANITIZE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hooks_test.cpp ${PROJECT_SOURCE_DIR}/src/game/hooks.cpp
    ${PROJECT_SOURCE_DIR}/src/app/settings.cpp
  LIBS gridfall_runtime ENV GRIDFALL_DEBUG_CALLS=1 GRIDFALL_DEBUG_MODELS=5,9)

# The menu_probe tool on the test's menu files and the menus disc.
gridfall_test(NAME game_menu_probe_test SANITIZE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/menu_probe_test.cpp ${PROJECT_SOURCE_DIR}/src/game/wiff.cpp
  LIBS synth_disc)
if(TARGET game_menu_probe_test)
  add_dependencies(game_menu_probe_test menu_probe)
endif()

# The game hooks entered from the test module's fake game on the guest main thread.
gridfall_test(NAME game_hooks_module_test SANITIZE NO_MAIN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hooks_module_test.cpp ${PROJECT_SOURCE_DIR}/src/app/settings.cpp
    ${PROJECT_SOURCE_DIR}/src/app/settings_file.cpp ${PROJECT_SOURCE_DIR}/src/app/render_aspect.cpp
  LIBS gridfall_game gridfall_hle gridfall_runtime synth_disc
  ENV GRIDFALL_DEBUG_CALLS=1 GRIDFALL_DEBUG_MODELS=5,9 GRIDFALL_MENU_LOG=1)
if(TARGET game_hooks_module_test)
  add_dependencies(game_hooks_module_test gridfall_game_hooks_module)
endif()
