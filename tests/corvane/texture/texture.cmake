# Texture decoding, DDS and PNG images, the texture-format table and the texdecode tool.
gridfall_test(NAME texture_format_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/texture_format_test.cpp
  LIBS corvane_core gf::webgpu)
gridfall_test(NAME texture_decode_test SANITIZE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/decode_test.cpp
  LIBS corvane_texture)
gridfall_test(NAME texture_image_test SANITIZE
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/image_test.cpp
  LIBS corvane_texture)
gridfall_test(NAME texdecode_tool_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/texdecode_test.cpp
  LIBS corvane_texture)
add_dependencies(texdecode_tool_test texdecode)
