#!/usr/bin/env bash
# SHOW of a hello-world against `cc -O2 hello.c && ./hello` (target: at most
# 1.3x), and BUILD + run of the same program for comparison:
#   scripts/bench.sh show_speed        or   bench/show_speed.sh [quib] [runs]
# (runs = --instructions counts instructions under callgrind: steady on any load)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec python3 "$here/show_speed.py" "${1:-$here/../out-bench/quib}" "${2:-21}"
