# The application's frame loop pacing (needs an X display) and settings.ini.
if(TARGET gridfall_app)
  set(APP_BENCH_LIBS gridfall_app gridfall_hw gridfall_hle gridfall_game corvane_gx gridfall_runtime)
  if(TARGET corvane_input)
    list(APPEND APP_BENCH_LIBS corvane_input)
  endif()
  gridfall_bench(NAME app_pacing_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_pacing_bench.cpp LIBS ${APP_BENCH_LIBS})
endif()
