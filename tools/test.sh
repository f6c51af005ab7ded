#!/usr/bin/env bash
# Sets up the machine (tools/setup.sh, quick when all is present), builds the host and runs
# every test: the normal tree, then the sanitizer tree (AddressSanitizer,
# UndefinedBehaviorSanitizer and LeakSanitizer).
#
#   tools/test.sh [STAGE...]   stages: setup build tests sanitize (default: all, in order)
#
# GRIDFALL_BUILD_JOBS (default 6) and GRIDFALL_TEST_JOBS (default 8) set the parallelism.
# Exits non-zero when any build or any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
build_jobs=${GRIDFALL_BUILD_JOBS:-6}
test_jobs=${GRIDFALL_TEST_JOBS:-8}
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(setup build tests sanitize)

runtime=$(mktemp -d)
chmod 700 "$runtime"
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime"

status=0
for stage in "${stages[@]}"; do
    case "$stage" in
        setup)
            bash tools/setup.sh ;;
        build)
            cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
            cmake --build build -j"$build_jobs" ;;
        tests)
            (cd build && ctest -j"$test_jobs" --output-on-failure --timeout 600) || status=1 ;;
        sanitize)
            # LeakSanitizer's options and suppressions come with each test (cmake/Gridfall.cmake).
            cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGRIDFALL_SANITIZE=ON >/dev/null
            cmake --build build-sanitize -j"$build_jobs"
            (cd build-sanitize && ctest -j"$test_jobs" --output-on-failure --timeout 900) || status=1 ;;
        *)
            echo "test.sh: unknown stage '$stage' (setup, build, tests, sanitize)" >&2
            exit 2 ;;
    esac
done
exit $status
