# gridfall_update: the updater's check, install, finish, sha256 and version comparison.
if(NOT GRIDFALL_SANITIZE)
  add_executable(gridfall_update ${CMAKE_CURRENT_LIST_DIR}/update/main.cpp)
  target_link_libraries(gridfall_update PRIVATE gridfall_updater)
  set_target_properties(gridfall_update PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/testing)
endif()
