#!/usr/bin/env bash
# didChange -> publishDiagnostics of `quib LSP` against `quib IR` on the same
# 5,000-line document, both syntaxes (target: at most 1.2x).
#   scripts/bench.sh lsp_diagnostics      (or: bench/lsp_diagnostics.sh [quib] [lines] [rounds])
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
python3 "$here/lsp_diagnostics.py" "${1:-$here/../out-bench/quib}" "${2:-5000}" "${3:-9}"
