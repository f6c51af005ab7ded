# texdecode FORMAT WIDTH HEIGHT IN.bin OUT.rgba [--levels N] [--tlut TLUT.bin TLUTFORMAT]
add_executable(texdecode ${CMAKE_CURRENT_LIST_DIR}/texdecode/main.cpp)
target_link_libraries(texdecode PRIVATE corvane_texture)
set_target_properties(texdecode PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/testing)
