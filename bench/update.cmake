gridfall_bench(NAME update_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_bench.cpp
  LIBS gridfall_updater GTest::gtest)
if(TARGET update_bench)
  target_compile_definitions(update_bench PRIVATE GRIDFALL_SOURCE_DIR_DEFAULT="${PROJECT_SOURCE_DIR}")
endif()
