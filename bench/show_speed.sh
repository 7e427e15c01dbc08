#!/usr/bin/env bash
# SHOW of a hello-world against `cc hello.c && ./hello` with the flags SHOW
# gives cc (target: at most 1.3x), and BUILD + run of the same program for
# comparison; wall and CPU times, then instructions under callgrind (steady
# on any load):
#   scripts/bench.sh show_speed        or   bench/show_speed.sh [quib] [runs]
# (runs = --instructions: the instruction counts alone)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec python3 "$here/show_speed.py" "${1:-$here/../out-bench/quib}" "${2:-21}"
