gridfall_test(NAME boot_test SANITIZE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/boot_test.cpp
  LIBS gridfall_runtime gridfall_hle synth_disc)
# A folder of its own: the tests put the module tool chain next to the executable.
set_target_properties(boot_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/boot)
add_dependencies(boot_test gridfall_game_module loader_fixtures)

add_library(boot_env_module MODULE ${CMAKE_CURRENT_LIST_DIR}/boot_env_module.cpp)
target_include_directories(boot_env_module PRIVATE ${PROJECT_SOURCE_DIR}/src)
set_target_properties(boot_env_module PROPERTIES OUTPUT_NAME env_digest PREFIX ""
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/boot CXX_VISIBILITY_PRESET hidden)
add_dependencies(boot_test boot_env_module)

gridfall_test(NAME headless_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/headless_test.cpp
  LIBS synth_disc)
if(TARGET headless_test)
  add_dependencies(headless_test gridfall_headless gridfall_game_module)
endif()
