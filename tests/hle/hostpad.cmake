gridfall_test(NAME hostpad_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/hostpad_test.cpp LIBS gridfall_hle SANITIZE)
# The process's own script, from the environment.
gridfall_test(NAME hostpad_script_env_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/hostpad_script_env_test.cpp
  LIBS gridfall_hle SANITIZE ENV "GRIDFALL_INPUT=3:A+Q*2")
