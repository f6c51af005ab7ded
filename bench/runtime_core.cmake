# CPU services of the guest runtime, per call.
gridfall_bench(NAME runtime_core_bench SOURCES runtime_core_bench.cpp LIBS gridfall_runtime)
