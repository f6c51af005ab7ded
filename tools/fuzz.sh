#!/usr/bin/env bash
# Builds the fuzz tree (build-fuzz, clang), writes the binary seeds and runs every fuzz target
# for SECONDS each (default 30). Fails on any finding (see fuzz/run_fuzzers.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-30}
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGRIDFALL_FUZZ=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-fuzz -j"${GRIDFALL_BUILD_JOBS:-6}"
fuzz/make_corpus.sh build-fuzz
fuzz/run_fuzzers.sh build-fuzz "$secs"
