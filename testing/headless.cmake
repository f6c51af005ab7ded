# gridfall_headless: boot, the hardware and the main guest thread without a window; the main
# thread is the render side (GX bridge frames replayed through the layer FIFO).
add_executable(gridfall_headless ${CMAKE_CURRENT_LIST_DIR}/headless/main.cpp)
target_link_libraries(gridfall_headless PRIVATE
  gridfall_app gridfall_hw gridfall_hle gridfall_game corvane_gx gridfall_runtime Threads::Threads)
set_target_properties(gridfall_headless PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/testing)
# The layer's core calls into its input module.
if(TARGET corvane_input)
  target_link_libraries(gridfall_headless PRIVATE corvane_input)
endif()
