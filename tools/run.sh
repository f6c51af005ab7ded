#!/usr/bin/env bash
# Sets up the machine, builds the host and runs it on the synthetic disc and test module.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
exec bash testing/main_job.sh build
