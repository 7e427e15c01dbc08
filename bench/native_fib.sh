#!/usr/bin/env bash
# Native Build of a recursive fib(35) on INTEGERs against the same function
# written by hand in C with the same overflow checks (native_fib/fib.quib and
# fib.c). quib BUILD writes the C unit; both units are compiled with the same
# command (cc -O2 -std=gnu11). Runs are paired (the order swapped every other
# pair) and both outputs must be 9227465; prints the median CPU time (user +
# system) of each side and the median per-pair ratio. Target: 1.1 or below.
#   bench/native_fib.sh [runs]     (default 15 pairs)
# QUIB=path/to/quib uses that quib instead of building out-bench/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$here/..
runs=${1:-15}

source "$here/lib/find_quib.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && "$quib" --syntax=1 BUILD "$here/native_fib/fib.quib" -o q_fib >/dev/null 2>&1) ||
  { echo "native_fib: BUILD of fib.quib failed" >&2; exit 1; }
flags=(-O2 -std=gnu11 -I "$root/runtime")
cc "${flags[@]}" -o "$work/q_fib" "$work/q_fib.quib.c"
cc "${flags[@]}" -o "$work/c_fib" "$here/native_fib/fib.c"

python3 - "$runs" "$work" <<'PY'
import os, statistics, subprocess, sys

runs, work = int(sys.argv[1]), sys.argv[2]

def once(path):
    """CPU seconds (user + system) of one run and its standard output."""
    p = subprocess.Popen([path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = p.stdout.read()
    _, status, usage = os.wait4(p.pid, 0)
    if status != 0:
        sys.exit("native_fib: %s failed with status %d" % (path, status))
    if out != b"9227465\n":
        sys.exit("native_fib: %s printed %r, not 9227465" % (path, out))
    return usage.ru_utime + usage.ru_stime

q, c, ratios = [], [], []
for i in range(runs):
    order = [("q", os.path.join(work, "q_fib")), ("c", os.path.join(work, "c_fib"))]
    if i % 2:
        order.reverse()
    got = {side: once(path) for side, path in order}
    q.append(got["q"])
    c.append(got["c"])
    ratios.append(got["q"] / got["c"] if got["c"] > 0 else float("inf"))
print("%-8s %8s %8s %7s" % ("bench", "quib s", "C s", "ratio"))
print("%-8s %8.3f %8.3f %6.2fx" % ("fib(35)", statistics.median(q), statistics.median(c), statistics.median(ratios)))
print("target: 1.1x or below")
if statistics.median(ratios) > 1.1:
    sys.exit("native_fib: missed the target")
PY
