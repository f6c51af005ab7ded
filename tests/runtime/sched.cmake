# Scheduler, callbacks, guest calls, OS thread and alarm calls. Every scenario runs in a
# child process of its own (the scheduler exists once per process).
gridfall_test(NAME runtime_sched_threads SOURCES ${CMAKE_CURRENT_LIST_DIR}/sched_threads_test.cpp
  LIBS gridfall_runtime SANITIZE)
gridfall_test(NAME runtime_sched_callbacks SOURCES ${CMAKE_CURRENT_LIST_DIR}/sched_callbacks_test.cpp
  LIBS gridfall_runtime SANITIZE)
gridfall_test(NAME runtime_sched_alarms SOURCES ${CMAKE_CURRENT_LIST_DIR}/sched_alarms_test.cpp
  LIBS gridfall_runtime SANITIZE)

gridfall_test(NAME runtime_sched_module SOURCES ${CMAKE_CURRENT_LIST_DIR}/sched_module_test.cpp
  LIBS gridfall_runtime gridfall_hle)
if(TARGET runtime_sched_module)
  add_dependencies(runtime_sched_module gridfall_game_module run_scenarios mkdisc)
endif()

gridfall_test(NAME runtime_sched_watchw SOURCES ${CMAKE_CURRENT_LIST_DIR}/sched_watchw_test.cpp
  LIBS gridfall_runtime ENV "GRIDFALL_WATCHW=80001234+2,80002000+0,80003000")

gridfall_test(NAME runtime_guest_alloc SOURCES ${CMAKE_CURRENT_LIST_DIR}/sched_guest_alloc_test.cpp
  LIBS gridfall_runtime SANITIZE)
