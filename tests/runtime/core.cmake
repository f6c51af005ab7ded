# Guest memory, CPU services, host log, host-function registry, module loader, crash report.
gridfall_test(NAME runtime_memory_test SOURCES memory_test.cpp LIBS gridfall_runtime SANITIZE)
gridfall_test(NAME runtime_cpu_test SOURCES cpu_test.cpp LIBS gridfall_runtime SANITIZE)
gridfall_test(NAME runtime_log_test SOURCES log_test.cpp LIBS gridfall_runtime SANITIZE)
gridfall_test(NAME runtime_host_functions_test SOURCES host_functions_test.cpp LIBS gridfall_runtime SANITIZE)
gridfall_test(NAME runtime_loader_test SOURCES loader_test.cpp LIBS gridfall_runtime gridfall_hle SANITIZE)
# Crash reports: the sanitizers install their own fault handlers, so these run in the plain tree only.
gridfall_test(NAME runtime_crash_test SOURCES crash_test.cpp LIBS gridfall_runtime gridfall_hle)
foreach(t runtime_loader_test runtime_crash_test)
  if(TARGET ${t})
    add_dependencies(${t} gridfall_game_module loader_fixtures synth_dol_digest)
    target_include_directories(${t} PRIVATE ${PROJECT_BINARY_DIR}/testing/generated)
  endif()
endforeach()
# Float-to-integer conversions of quantized stores (NaN, infinities) must be defined behaviour.
if(GRIDFALL_SANITIZE)
  set_source_files_properties(${PROJECT_SOURCE_DIR}/src/runtime/cpu.cpp DIRECTORY ${PROJECT_SOURCE_DIR}/src/runtime
    PROPERTIES COMPILE_OPTIONS "-fsanitize=float-cast-overflow;-fno-sanitize-recover=float-cast-overflow")
endif()
