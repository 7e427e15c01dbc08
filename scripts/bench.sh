#!/usr/bin/env bash
# Builds and runs every benchmark:   scripts/bench.sh [name-filter]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
cmake -G Ninja -S . -B out-bench -DCMAKE_BUILD_TYPE=Release -DQUIB_BENCH=ON >/dev/null
cmake --build out-bench
for b in out-bench/bench/*_bench; do
  case "$b" in *"${1:-}"*) echo "== $b"; "$b" ;; esac
done
for s in bench/*.sh; do
  [ -e "$s" ] || continue
  case "$s" in *"${1:-}"*) echo "== $s"; bash "$s" ;; esac
done
