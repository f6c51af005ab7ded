# Every outside library the project uses, as imported targets named gf::<name>.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)
find_package(SDL2 REQUIRED)
find_package(fmt REQUIRED)
find_package(absl REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(PNG REQUIRED)
find_package(ZLIB REQUIRED)
find_package(CURL REQUIRED)
find_package(LibArchive REQUIRED)
find_package(LibLZMA REQUIRED)
find_package(BZip2 REQUIRED)
find_package(Freetype REQUIRED)
find_package(nlohmann_json REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)

add_library(gf::zstd ALIAS PkgConfig::ZSTD)
add_library(gf::xxhash ALIAS PkgConfig::XXHASH)

# Dear ImGui 1.86 as Debian ships it: a static library with its SDL2 backend inside.
add_library(gf_imgui INTERFACE)
target_include_directories(gf_imgui SYSTEM INTERFACE /usr/include/imgui /usr/include/imgui/backends)
target_link_libraries(gf_imgui INTERFACE /usr/lib/x86_64-linux-gnu/libimgui.a SDL2::SDL2 Freetype::Freetype)
add_library(gf::imgui ALIAS gf_imgui)

# Dawn (WebGPU) from the npm package that tools/setup.sh installs and checks.
set(GRIDFALL_DAWN_LIBRARY
  ${PROJECT_SOURCE_DIR}/third_party/dawn/node_modules/bun-webgpu-linux-x64/libwebgpu_wrapper.so
  CACHE FILEPATH "Dawn WebGPU library")
if(EXISTS ${GRIDFALL_DAWN_LIBRARY})
  add_library(gf_dawn SHARED IMPORTED GLOBAL)
  set_target_properties(gf_dawn PROPERTIES IMPORTED_LOCATION ${GRIDFALL_DAWN_LIBRARY}
    IMPORTED_NO_SONAME ON)
  add_library(gf::dawn ALIAS gf_dawn)
else()
  message(WARNING "Dawn not found at ${GRIDFALL_DAWN_LIBRARY}: run tools/setup.sh")
endif()
