# Dawn blob cache. Built from its own sources and the core pieces it uses, so that the test
# does not depend on the device and window code of the same area.
set(dawn_cache_sources
  ${PROJECT_SOURCE_DIR}/src/corvane/core/dawn_cache.cpp
  ${PROJECT_SOURCE_DIR}/src/corvane/core/config.cpp
  ${PROJECT_SOURCE_DIR}/src/corvane/core/file.cpp
  ${PROJECT_SOURCE_DIR}/src/corvane/core/log.cpp)
gridfall_test(NAME corvane_dawn_cache_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dawn_cache_test.cpp ${dawn_cache_sources}
  LIBS fmt::fmt SQLite::SQLite3 gf::zstd gf::xxhash SANITIZE)

# Behind a real Dawn device on lavapipe (no window).
gridfall_test(NAME corvane_dawn_cache_device_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dawn_cache_device_test.cpp ${dawn_cache_sources}
  LIBS fmt::fmt SQLite::SQLite3 gf::zstd gf::xxhash gf::webgpu)
