# texture_pack_probe --pack DIR [--texture FORMAT W H FILE [--tlut FILE FMT]]...: loads a pack
# on the CPU adapter without a window and prints each texture's key and what it is bound to.
add_executable(texture_pack_probe ${CMAKE_CURRENT_LIST_DIR}/texture_pack_probe/main.cpp)
target_link_libraries(texture_pack_probe PRIVATE texture_probe_device)
target_include_directories(texture_pack_probe PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
set_target_properties(texture_pack_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/testing)
