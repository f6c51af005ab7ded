# The test game module and the loader fixtures. Both link nothing of the host: they reach it
# only through the host API table.
set(GRIDFALL_MODULE_NO_UNDEFINED "")
if(NOT GRIDFALL_SANITIZE)
  set(GRIDFALL_MODULE_NO_UNDEFINED -Wl,-z,defs)
endif()

# gridfall_game.so: every source in game_module/ is a part of it (one file per scenario),
# except the fake game around the game hooks, whose imports only the whole host resolves:
# gridfall_game_hooks.so is the same module with it.
file(GLOB gridfall_game_module_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/game_module/*.cpp)
set(gridfall_game_hooks_source ${CMAKE_CURRENT_LIST_DIR}/game_module/scenario_game.cpp)
list(REMOVE_ITEM gridfall_game_module_sources ${gridfall_game_hooks_source})
foreach(variant IN ITEMS gridfall_game gridfall_game_hooks)
  set(target ${variant}_module)
  add_library(${target} MODULE ${gridfall_game_module_sources})
  add_dependencies(${target} synth_dol_digest)
  target_include_directories(${target} PRIVATE
    ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_LIST_DIR}/game_module ${PROJECT_BINARY_DIR}/testing/generated)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${variant} PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/testing
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${target} PRIVATE ${GRIDFALL_MODULE_NO_UNDEFINED})
endforeach()
target_sources(gridfall_game_hooks_module PRIVATE ${gridfall_game_hooks_source})
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/game_module/module.cpp PROPERTIES
  OBJECT_DEPENDS ${GRIDFALL_SYNTH_DOL_DIGEST_HEADER})

# Loader fixtures: build/testing/loader_fixtures/<name>.so, one fault each.
set(GRIDFALL_LOADER_FIXTURES
  good:0 null_init:1 no_export:2 missing_imports:3 null_trace:4 wrong_digest:5
  unsorted:6 duplicate:7 null_digest:8 too_many_names:9)
add_custom_target(loader_fixtures)
foreach(entry IN LISTS GRIDFALL_LOADER_FIXTURES)
  string(REPLACE ":" ";" pair ${entry})
  list(GET pair 0 fixture_name)
  list(GET pair 1 fixture_id)
  set(target loader_fixture_${fixture_name})
  add_library(${target} MODULE ${CMAKE_CURRENT_LIST_DIR}/loader_fixtures/fixture.cpp)
  target_compile_definitions(${target} PRIVATE FIXTURE=${fixture_id})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${fixture_name} PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/testing/loader_fixtures
    CXX_VISIBILITY_PRESET hidden)
  target_link_options(${target} PRIVATE ${GRIDFALL_MODULE_NO_UNDEFINED})
  add_dependencies(loader_fixtures ${target})
endforeach()
