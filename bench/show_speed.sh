#!/usr/bin/env bash
# SHOW of a hello-world against `cc -O2 hello.c && ./hello` (target: at most
# 1.3x), with and without the precompiled runtime:
#   scripts/bench.sh show_speed        or   bench/show_speed.sh [quib] [runs]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec python3 "$here/show_speed.py" "${1:-$here/../out-bench/quib}" "${2:-21}"
