gridfall_test(NAME card_fs_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/card_fs_test.cpp
  LIBS corvane_card SANITIZE)
gridfall_test(NAME card_gci_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/card_gci_test.cpp
  LIBS corvane_card SANITIZE)
gridfall_test(NAME card_raw_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/card_raw_test.cpp
  LIBS corvane_card SANITIZE)
gridfall_test(NAME card_api_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/card_api_test.cpp
  LIBS corvane_card SANITIZE)
gridfall_test(NAME card_crash_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/card_crash_test.cpp
  LIBS corvane_card TIMEOUT 600)
gridfall_test(NAME card_sync_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/card_sync_test.cpp
  LIBS corvane_card SANITIZE)
