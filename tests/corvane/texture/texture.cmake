# Texture decoding, DDS and PNG images, the texture-format table and the texdecode tool.
# The texture area links with the rest of the layer it calls into.
set(GRIDFALL_TEXTURE_LIBS corvane_texture corvane_gx corvane_pipeline corvane_gfx corvane_core)
gridfall_test(NAME texture_format_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/texture_format_test.cpp
  LIBS corvane_core gf::webgpu)
gridfall_test(NAME texture_decode_test SANITIZE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/decode_test.cpp
  LIBS ${GRIDFALL_TEXTURE_LIBS})
gridfall_test(NAME texture_image_test SANITIZE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/image_test.cpp
  LIBS ${GRIDFALL_TEXTURE_LIBS})
gridfall_test(NAME texdecode_tool_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/texdecode_test.cpp
  LIBS ${GRIDFALL_TEXTURE_LIBS})
if(TARGET texdecode_tool_test)  # absent from the sanitizer tree
  add_dependencies(texdecode_tool_test texdecode)
endif()
# Decoding into a caller's buffer; counts allocations, so it stays out of the sanitizer tree.
gridfall_test(NAME texture_decode_into_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/decode_into_test.cpp
  LIBS ${GRIDFALL_TEXTURE_LIBS})
# Static, dynamic and render textures on the device behind the layer, on the private X display.
gridfall_test(NAME texture_upload_device_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/upload_device_test.cpp
  LIBS ${GRIDFALL_TEXTURE_LIBS} gf::imgui gridfall_efb_shot DISPLAY TIMEOUT 300)
if(TEST texture_upload_device_test)
  set_tests_properties(texture_upload_device_test PROPERTIES RESOURCE_LOCK x_display)
endif()
# Sampler descriptors of GX texture objects, and their fatal codes.
gridfall_test(NAME texture_sampler_test SANITIZE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sampler_test.cpp
  LIBS ${GRIDFALL_TEXTURE_LIBS})
# The GX texture cache, copies read back as textures and the per-draw bind group, on the device.
gridfall_test(NAME texture_cache_device_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cache_device_test.cpp
  LIBS ${GRIDFALL_TEXTURE_LIBS} gf::imgui DISPLAY TIMEOUT 300)
if(TEST texture_cache_device_test)
  set_tests_properties(texture_cache_device_test PROPERTIES RESOURCE_LOCK x_display)
endif()
# Texture and palette reads only inside the registered host ranges.
gridfall_test(NAME texture_readable_test SANITIZE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/readable_test.cpp
  LIBS ${GRIDFALL_TEXTURE_LIBS})
# The texture_probe tool on both paths (the GPU one on a headless CPU adapter).
gridfall_test(NAME texture_probe_tool_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/texture_probe_test.cpp
  LIBS ${GRIDFALL_TEXTURE_LIBS} TIMEOUT 300)
if(TARGET texture_probe_tool_test)
  add_dependencies(texture_probe_tool_test texture_probe)
endif()
# Content and runtime replacement keys of guest texture data, and the index-range memo.
gridfall_test(NAME texture_content_key_test SANITIZE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/content_key_test.cpp
  LIBS ${GRIDFALL_TEXTURE_LIBS})
