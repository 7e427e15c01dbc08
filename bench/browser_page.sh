#!/usr/bin/env bash
# Browser page benchmark: a hello page built with `quib -target browser`,
# served from 127.0.0.1 and opened in headless Chromium N times (one browser,
# a fresh page each run, no cache). Reports the time from navigation start to
# the first paint that shows the program's output (median and best), and the
# sizes of the module and the page.
#   bench/browser_page.sh [runs]      (needs out/quib: scripts/bootstrap.sh)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec node "$here/browser_page_bench.cjs" "$here/../out/quib" "${1:-15}"
