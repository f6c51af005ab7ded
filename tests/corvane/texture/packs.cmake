# Texture replacement: keys and pack names, the pack walk (hostile packs too), the loader
# workers, the registry on the device, dumps, and the texture_pack_probe tool.
set(GRIDFALL_PACK_LIBS corvane_texture corvane_gx corvane_pipeline corvane_gfx corvane_core)
gridfall_test(NAME texture_pack_key_test SANITIZE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pack_key_test.cpp
  LIBS ${GRIDFALL_PACK_LIBS} PNG::PNG)
gridfall_test(NAME texture_pack_walk_test SANITIZE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pack_walk_test.cpp
  LIBS ${GRIDFALL_PACK_LIBS} PNG::PNG)
gridfall_test(NAME texture_pack_loader_test SANITIZE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pack_loader_test.cpp
  LIBS ${GRIDFALL_PACK_LIBS} PNG::PNG)
gridfall_test(NAME texture_pack_dump_test SANITIZE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pack_dump_test.cpp
  LIBS ${GRIDFALL_PACK_LIBS} PNG::PNG)
gridfall_test(NAME texture_pack_device_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pack_device_test.cpp
  LIBS ${GRIDFALL_PACK_LIBS} PNG::PNG gf::imgui DISPLAY TIMEOUT 300)
if(TEST texture_pack_device_test)
  set_tests_properties(texture_pack_device_test PROPERTIES RESOURCE_LOCK x_display)
endif()
# The probe tool starts its own device on the CPU adapter, without a window.
gridfall_test(NAME texture_pack_probe_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pack_probe_test.cpp
  LIBS ${GRIDFALL_PACK_LIBS} PNG::PNG TIMEOUT 300)
if(TARGET texture_pack_probe_test)  # absent from the sanitizer tree
  add_dependencies(texture_pack_probe_test texture_pack_probe)
endif()
