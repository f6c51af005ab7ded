#!/usr/bin/env bash
# fuzz/run_fuzzers.sh BUILD_DIR [SECONDS]
# Runs every fuzz_<parser> built in BUILD_DIR/fuzz for SECONDS each (default 30), several at
# once (FUZZ_JOBS, default 8), each from a fresh copy of fuzz/corpus/<parser>/. Fails when
# any target reports a crash, a sanitizer finding, a leak or a timeout, and prints the
# reproducer's path and the report's first frames. Prints each target's executions per second.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 1 ] || { echo "usage: fuzz/run_fuzzers.sh BUILD_DIR [SECONDS]" >&2; exit 2; }
build=$(cd "$1" && pwd)
secs=${2:-30}
jobs=${FUZZ_JOBS:-8}
out="$build/fuzz-run"
rm -rf "$out"
mkdir -p "$out"

mapfile -t targets < <(find "$build/fuzz" -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x -printf '%f\n' | sort)
[ ${#targets[@]} -gt 0 ] || { echo "run_fuzzers: no fuzz targets in $build/fuzz" >&2; exit 1; }

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$here/../tools/lsan.supp:print_suppressions=0}

# Scratch files of the targets (card images) on tmpfs when there is one: their writes sync.
scratch=$(mktemp -d /dev/shm/gridfall-fuzz.XXXXXX 2>/dev/null || mktemp -d "$out/tmp.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

run_one() {
    local target=$1 parser=${1#fuzz_}
    local dir="$out/$parser"
    mkdir -p "$dir/corpus" "$dir/artifacts" "$scratch/$parser"
    [ -d "$here/corpus/$parser" ] && find "$here/corpus/$parser" -maxdepth 1 -type f ! -name '.*' \
        -exec cp -t "$dir/corpus" {} +
    # -timeout: one input running this long is a hang; -rss_limit_mb leaves room for the
    # sanitizers' own memory on a loaded machine.
    TMPDIR="$scratch/$parser" "$build/fuzz/$target" -max_total_time="$secs" -timeout=60 -rss_limit_mb=4096 \
        -print_final_stats=1 -artifact_prefix="$dir/artifacts/" "$dir/corpus" >"$dir/log" 2>&1
    echo $? >"$dir/rc"
}

running=0
for t in "${targets[@]}"; do
    run_one "$t" &
    running=$((running + 1))
    if [ $running -ge "$jobs" ]; then
        wait -n
        running=$((running - 1))
    fi
done
wait

status=0
for t in "${targets[@]}"; do
    parser=${t#fuzz_}
    dir="$out/$parser"
    rc=$(cat "$dir/rc" 2>/dev/null || echo 1)
    eps=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir/log" | tail -1)
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
    if [ "$rc" = 0 ]; then
        printf 'fuzz: %-16s ok    %8s exec/s  %10s runs\n' "$t" "${eps:-?}" "${runs:-?}"
        continue
    fi
    status=1
    printf 'fuzz: %-16s FAILED (exit %s); log %s\n' "$t" "$rc" "$dir/log"
    repro=$(grep -ho 'Test unit written to .*' "$dir/log" | sed 's/^Test unit written to //' | tail -1)
    [ -n "$repro" ] || repro=$(find "$dir/artifacts" -type f | head -1)
    echo "  reproducer: ${repro:-none written}"
    [ -n "$repro" ] && echo "  replay:     $build/fuzz/$t $repro"
    # The report's headline and its first frames.
    grep -m1 -E 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer|UndefinedBehaviorSanitizer)|runtime error:|ALARM|out-of-memory' \
        "$dir/log" | sed 's/^/  /'
    grep -E '^ *#[0-9]+ 0x' "$dir/log" |
        grep -vE ' in (fuzzer::|__sanitizer|__asan|__ubsan|__interceptor|abort|raise|__pthread_kill)|libc\.so' |
        head -10 | sed 's/^/  /'
done
exit $status
