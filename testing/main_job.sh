#!/usr/bin/env bash
# The main job on a machine without the player's disc, on a private X display when there is
# none. The render side alone first: gridfall_headless --gpu draws the gx-picture frames and
# writes the last one to "gx-picture.png" in the build folder. Then the program itself, in
# launcher mode with its data in BUILD/main_job, runs the test game module on a synthetic
# disc: the hardware scenarios (GX FIFO, VI retrace, AX audio mixed and played), then the
# game's frames drawn in its window. It ends the program with SIGTERM once the main guest
# thread has returned (at most 120 s) and exits with the program's code.
set -euo pipefail
build=${1:-build}
if [ -z "${DISPLAY:-}" ]; then
  exec "$(dirname "$0")/run_with_display.sh" bash "$0" "$build"
fi
data=$(realpath -m "$build/main_job")
rm -rf "$data"
mkdir -p "$data"
"$build/testing/mkdisc" "$data/synth.iso"
module=$(realpath "$build/testing/gridfall_game.so")

GRIDFALL_TEST_SCENARIO=gx-picture "$build/testing/gridfall_headless" --disc "$data/synth.iso" --module "$module" \
  --gpu --frames 120 --shot "$build/gx-picture.png"

export TESSARY_DATA=$data GRIDFALL_MODULE=$module
export GRIDFALL_TEST_SCENARIO=${GRIDFALL_TEST_SCENARIO:-hw-gxfifo,hw-vi,hw-ax,hw-ai,gx-frames,gx-picture}
export GRIDFALL_CPU_GPU=1 GRIDFALL_NO_UPDATE_CHECK=1
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
log=$data/logs/Gridfall.log
"$build/gridfall" --disc "$data/synth.iso" &
pid=$!
returned=0
for _ in $(seq 1 1200); do
  if grep -q "main thread returned" "$log" 2>/dev/null; then returned=1; break; fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -TERM "$pid" 2>/dev/null || true
code=0
wait "$pid" || code=$?
echo "main job: log $log"
for shot in "$build"/shots/*; do
  if [ -f "$shot" ]; then echo "main job: frame shot $shot"; fi
done
if [ "$code" -eq 0 ] && [ "$returned" -eq 0 ]; then
  echo "main job: the main guest thread did not return" >&2
  exit 1
fi
exit "$code"
