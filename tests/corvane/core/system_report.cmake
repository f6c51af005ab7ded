# System report, built from its own source and the layer's logging.
gridfall_test(NAME corvane_system_report_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/system_report_test.cpp
    ${PROJECT_SOURCE_DIR}/src/corvane/core/system_report.cpp
    ${PROJECT_SOURCE_DIR}/src/corvane/core/log.cpp
  LIBS fmt::fmt ${CMAKE_DL_LIBS} SANITIZE)
