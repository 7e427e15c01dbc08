#!/usr/bin/env bash
# Builds and runs every benchmark:   scripts/bench.sh [name-filter]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
cmake -G Ninja -S . -B out-bench -DCMAKE_BUILD_TYPE=Release -DQUIB_BENCH=ON >/dev/null
cmake --build out-bench
# Every benchmark runs, whatever the one before it gave; a benchmark that
# misses its target (or fails) exits non-zero, and so does this script.
missed=()
for b in out-bench/bench/*_bench; do
  case "$b" in *"${1:-}"*) echo "== $b"; "$b" || missed+=("$b") ;; esac
done
for s in bench/*.sh; do
  [ -e "$s" ] || continue
  case "$s" in *"${1:-}"*) echo "== $s"; bash "$s" || missed+=("$s") ;; esac
done
if [ ${#missed[@]} -gt 0 ]; then
  echo "bench: missed a target or failed: ${missed[*]}" >&2
  exit 1
fi
