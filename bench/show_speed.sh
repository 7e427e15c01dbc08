#!/usr/bin/env bash
# SHOW of a hello-world against `cc hello.c && ./hello` with the flags SHOW
# gives cc: a program never run before (target: at most 1.0x) and the same
# program again (target: at most 0.3x), with a cache folder of its own; SHOW
# without its cache and BUILD + run for comparison; wall and CPU times, then
# instructions under callgrind (steady on any load). Exits non-zero on a miss.
#   scripts/bench.sh show_speed        or   bench/show_speed.sh [quib] [runs]
# (runs = --instructions: the instruction counts alone)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec python3 "$here/show_speed.py" "${1:-$here/../out-bench/quib}" "${2:-21}"
