# The reader's own sources are compiled into its tests, so they build on their own.
file(GLOB disc_reader_sources CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/src/runtime/disc_reader*.cpp
  ${PROJECT_SOURCE_DIR}/src/runtime/disc_container*.cpp)
set(disc_reader_libs gf::zstd LibLZMA::LibLZMA BZip2::BZip2 ZLIB::ZLIB)

gridfall_test(NAME disc_reader_test SANITIZE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/disc_reader_test.cpp ${disc_reader_sources}
  LIBS ${disc_reader_libs})

gridfall_test(NAME disc_reader_container_test SANITIZE TIMEOUT 600
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/disc_reader_container_test.cpp ${disc_reader_sources}
  LIBS ${disc_reader_libs})
if(TARGET mkdisc AND TARGET disc_reader_container_test)
  add_dependencies(disc_reader_container_test mkdisc)
endif()

gridfall_test(NAME disc_reader_writer_test SANITIZE TIMEOUT 600
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/disc_reader_writer_test.cpp ${disc_reader_sources}
  LIBS ${disc_reader_libs})

gridfall_test(NAME disc_reader_damage_test SANITIZE TIMEOUT 600
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/disc_reader_damage_test.cpp ${disc_reader_sources}
  LIBS ${disc_reader_libs})

# The containers through the disc record and boot: links the runtime (boot, the disc record
# and the reader it holds) instead of the reader's sources.
gridfall_test(NAME disc_reader_boot_test SANITIZE TIMEOUT 600
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/disc_reader_boot_test.cpp
  LIBS gridfall_runtime gridfall_hle synth_disc ${disc_reader_libs})
if(TARGET disc_reader_boot_test)
  add_dependencies(disc_reader_boot_test gridfall_game_module)
endif()
