# run_scenarios: runs the test game module's scenarios without a full boot. By default it runs
# every scenario of the runtime's scenario files (those that do not end the process).
set(run_scenarios_files
  ${CMAKE_CURRENT_LIST_DIR}/game_module/scenario_threads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/game_module/scenario_alarms.cpp
  ${CMAKE_CURRENT_LIST_DIR}/game_module/scenario_dvd.cpp)
set(run_scenarios_names "")
foreach(f IN LISTS run_scenarios_files)
  if(EXISTS ${f})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${f})
    file(STRINGS ${f} lines REGEX "^GM_SCENARIO\\(\"[^\"]+\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^GM_SCENARIO\\(\"([^\"]+)\".*" "\\1" name "${line}")
      list(APPEND run_scenarios_names ${name})
    endforeach()
  endif()
endforeach()
list(JOIN run_scenarios_names "," run_scenarios_default)

add_executable(run_scenarios ${CMAKE_CURRENT_LIST_DIR}/run_scenarios/main.cpp)
target_link_libraries(run_scenarios PRIVATE gridfall_runtime gridfall_hle)
target_compile_definitions(run_scenarios PRIVATE GRIDFALL_DEFAULT_SCENARIOS="${run_scenarios_default}")
set_target_properties(run_scenarios PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/testing)
# The module is what it runs.
add_dependencies(run_scenarios gridfall_game_module mkdisc)
