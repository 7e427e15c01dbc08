#!/usr/bin/env bash
# Work that grows with the input: `quib IR` on generated inputs of 10 kB,
# 100 kB and 1 MB per shape (nested parentheses, chains of ADD, text joins,
# nested blocks, many lines and declarations, long literals, syntax v2 joins
# and nesting), with wall time and peak resident memory of each run. The
# shapes are tests/input_growth.py's, which CTest runs at 1 MB.
#   scripts/bench.sh input_growth         (or: bench/input_growth.sh [quib] [sizes])
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
quib=${1:-$here/../out-bench/quib}
sizes=${2:-10000,100000,1000000}
python3 "$here/../tests/input_growth.py" --quib "$quib" --bench --sizes "$sizes"
