# The reader's sources are compiled in, so the benchmark builds on its own.
file(GLOB disc_reader_bench_sources CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/src/runtime/disc_reader*.cpp
  ${PROJECT_SOURCE_DIR}/src/runtime/disc_container*.cpp)
gridfall_bench(NAME disc_reader_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/disc_reader_bench.cpp ${disc_reader_bench_sources}
  LIBS gf::zstd LibLZMA::LibLZMA BZip2::BZip2 ZLIB::ZLIB)
