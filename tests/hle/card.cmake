gridfall_test(NAME card_hle_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/card_hle_test.cpp
  LIBS gridfall_hle SANITIZE)
