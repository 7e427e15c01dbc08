#!/usr/bin/env bash
# Completion latency after ten quick changes to a 5,000-line document, as a
# ratio to one analysis.
#   scripts/bench.sh lsp_typing      (or: bench/lsp_typing.sh [quib] [lines] [rounds])
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
python3 "$here/lsp_typing.py" "${1:-$here/../out-bench/quib}" "${2:-5000}" "${3:-7}"
