#!/usr/bin/env bash
# Runs a command on a private Xvfb screen (1920x1080) with a private XDG_RUNTIME_DIR.
set -euo pipefail
runtime=$(mktemp -d)
chmod 700 "$runtime"
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime"
exec xvfb-run -a -s '-screen 0 1920x1080x24 -nolisten tcp' "$@"
