#!/usr/bin/env bash
# Browser page benchmark: a hello page built with `quib -target browser` and
# a static page of the same HTML (its output already in place, no script),
# served from 127.0.0.1 and opened in headless Chromium in turn, N times each
# (one browser, a fresh context each run, no cache). Reports the time from
# navigation start to the first paint that shows the output, for both and
# as a ratio (medians), and the sizes of the hello module and page and of
# the module of a program that uses more of the runtime.
#   bench/browser_page.sh [runs]      (101 by default; needs out/quib: scripts/bootstrap.sh)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec node "$here/browser_page_bench.cjs" "$here/../out/quib" "${1:-}"
