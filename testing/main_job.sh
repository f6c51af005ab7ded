#!/usr/bin/env bash
# The main job on a machine without the player's disc: build a synthetic disc and run the
# runtime scenarios of the test game module on it.
set -euo pipefail
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/testing/mkdisc" "$work/synth.iso"
if [ -x "$build/testing/gridfall_headless" ]; then
  exec "$build/testing/gridfall_headless" --disc "$work/synth.iso" --module "$build/testing/gridfall_game.so" --frames 120
fi
exec "$build/testing/run_scenarios" --disc "$work/synth.iso" --module "$build/testing/gridfall_game.so"
