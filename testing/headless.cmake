# gridfall_headless: boot, the hardware and the main guest thread without a window; the main
# thread is the render side (GX bridge frames replayed through the layer FIFO).
add_executable(gridfall_headless ${CMAKE_CURRENT_LIST_DIR}/headless/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/headless/input_driver.cpp)
target_link_libraries(gridfall_headless PRIVATE
  gridfall_app gridfall_hw gridfall_hle gridfall_game corvane_gx gridfall_runtime Threads::Threads)
target_include_directories(gridfall_headless PRIVATE ${PROJECT_SOURCE_DIR})
set_target_properties(gridfall_headless PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/testing)
# The layer's core calls into its input module.
if(TARGET corvane_input)
  target_link_libraries(gridfall_headless PRIVATE corvane_input)
endif()

# The EFB read back and written as a PNG (gridfall_headless --shot, the frame tests).
add_library(gridfall_efb_shot STATIC ${CMAKE_CURRENT_LIST_DIR}/efb_shot/efb_shot.cpp)
target_include_directories(gridfall_efb_shot PUBLIC ${CMAKE_CURRENT_LIST_DIR}/efb_shot ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(gridfall_efb_shot PUBLIC gf::webgpu PNG::PNG SDL2::SDL2 fmt::fmt)
target_link_libraries(gridfall_headless PRIVATE gridfall_efb_shot)
