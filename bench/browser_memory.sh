#!/usr/bin/env bash
# Browser page memory over a long run: the README's counter page
# (examples/counter: bound texts and a derived cell), a click whose handler
# writes a cell a WHEN REACTIVE handler watches, and a feed of 20 KB
# messages into a TEXT cell that a binding and a WHEN REACTIVE handler read,
# each built with `quib -target browser` and opened in headless Chromium.
# Reports the module's memory (WebAssembly memory size) at the first paint
# and after 1, 2, 100, 1,000, 10,000 and 40,000 clicks, or 10, 1,000 and
# 3,000 messages, and checks what each page shows after its run. No target
# is asserted: a page that runs for hours should stay within a few MiB of
# its first paint.
#   bench/browser_memory.sh [clicks] [messages]   (40000 and 3000 by default; needs out/quib: scripts/bootstrap.sh)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec node "$here/browser_memory_bench.cjs" "$here/../out/quib" "${1:-40000}" "${2:-3000}"
