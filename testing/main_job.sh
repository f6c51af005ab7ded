#!/usr/bin/env bash
# The main job on a machine without the player's disc: build a synthetic disc and run the test
# game module on it: the hardware scenarios (GX FIFO, VI retrace, AX audio mixed and played
# through the AI DMA), then 120 guest frames through the GX bridge; then the gx-picture frames
# drawn through the layer on a private X display, the last one written to "gx-picture.png" in
# the build folder.
set -euo pipefail
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/testing/mkdisc" "$work/synth.iso"
here=$(dirname "$0")
if [ -x "$build/testing/gridfall_headless" ]; then
  GRIDFALL_TEST_SCENARIO=${GRIDFALL_TEST_SCENARIO:-hw-gxfifo,hw-vi,hw-ax,hw-ai,gx-frames} \
    "$build/testing/gridfall_headless" --disc "$work/synth.iso" --module "$build/testing/gridfall_game.so" --frames 120
  GRIDFALL_TEST_SCENARIO=gx-picture "$here/run_with_display.sh" \
    "$build/testing/gridfall_headless" --disc "$work/synth.iso" --module "$build/testing/gridfall_game.so" \
    --gpu --frames 120 --shot "$build/gx-picture.png"
  exit $?
fi
exec "$build/testing/run_scenarios" --disc "$work/synth.iso" --module "$build/testing/gridfall_game.so"
