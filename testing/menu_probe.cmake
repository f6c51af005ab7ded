# menu_probe: the menu files, their patchers and the disc overlay, without the game.
add_executable(menu_probe ${CMAKE_CURRENT_LIST_DIR}/menu_probe/main.cpp ${GRIDFALL_GAME_MENU_SOURCES})
target_link_libraries(menu_probe PRIVATE gridfall_runtime)
target_include_directories(menu_probe PRIVATE ${PROJECT_SOURCE_DIR}/src)
set_target_properties(menu_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/testing)
