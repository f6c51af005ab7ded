# texdecode FORMAT WIDTH HEIGHT IN.bin OUT.rgba [--levels N] [--tlut TLUT.bin TLUTFORMAT]
# The texture area links with the rest of the layer it calls into.
set(GRIDFALL_TEXTURE_LIBS corvane_texture corvane_gx corvane_pipeline corvane_gfx corvane_core)
add_executable(texdecode ${CMAKE_CURRENT_LIST_DIR}/texdecode/main.cpp)
target_link_libraries(texdecode PRIVATE ${GRIDFALL_TEXTURE_LIBS})
set_target_properties(texdecode PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/testing)
