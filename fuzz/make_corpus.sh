#!/usr/bin/env bash
# fuzz/make_corpus.sh BUILD_DIR
# Writes the binary seeds (fuzz/corpus/<parser>/gen-*) with BUILD_DIR's make_seeds; the
# committed text seeds stay as they are. Deterministic: the same bytes on every run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 1 ] || { echo "usage: fuzz/make_corpus.sh BUILD_DIR" >&2; exit 2; }
tool="$1/fuzz/make_seeds"
[ -x "$tool" ] || { echo "make_corpus: $tool not built" >&2; exit 1; }
find "$here/corpus" -name 'gen-*' -type f -delete
"$tool" "$here/corpus"
