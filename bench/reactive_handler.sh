#!/usr/bin/env bash
# What a WHEN REACTIVE handler that builds text costs per run (native Build),
# against a handler that adds an INTEGER and against the same text work done
# in a plain loop (reactive_handler/NAME.quib):
#   int_write     2 million writes, the handler adds the cell to a sum
#   text_handler  2 million writes, the handler builds "count is N." from it
#   text_work     the same 2 million texts built in a loop, each in an arena
#                 released after it (as after a handler's run)
# Each program runs in turn (the order turned every round); prints the median
# CPU time (user + system) of each, its cost per run and the peak resident
# memory. Target: text_handler at most 2x int_write plus text_work.
#   bench/reactive_handler.sh [rounds]     (default 7 rounds)
# QUIB=path/to/quib uses that quib instead of building out-bench/;
# QUIB_RUNTIME=dir builds against another copy of the runtime headers.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$here/..
rounds=${1:-7}

source "$here/lib/need_time.sh"
source "$here/lib/find_quib.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for name in int_write text_handler text_work; do
  (cd "$work" && "$quib" --syntax=1 BUILD "$here/reactive_handler/$name.quib" -o "$name" >/dev/null 2>&1) ||
    { echo "reactive_handler: BUILD of $name.quib failed" >&2; exit 1; }
done

python3 - "$rounds" "$work" <<'PY'
import os, statistics, subprocess, sys, tempfile

rounds, work = int(sys.argv[1]), sys.argv[2]
runs = 2000000
expect = {
    "int_write": b"%d\n" % (runs * (runs + 1) // 2),
    "text_handler": b"count is %d.\n%d\n" % (runs, runs),
    "text_work": b"count is %d.\n%d\n" % (runs, runs),
}

def once(name):
    """CPU seconds (user + system) and peak resident KB of one run."""
    with tempfile.NamedTemporaryFile("r") as figures:
        p = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", figures.name, os.path.join(work, name)],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        out = p.stdout.read()
        _, status, usage = os.wait4(p.pid, 0)
        if status != 0:
            sys.exit("reactive_handler: %s failed with status %d" % (name, status))
        if out != expect[name]:
            sys.exit("reactive_handler: %s printed %r, not %r" % (name, out, expect[name]))
        kb = int(figures.read().split()[-1])
    return usage.ru_utime + usage.ru_stime, kb

names = list(expect)
times = {n: [] for n in names}
peak = {n: 0 for n in names}
for r in range(rounds):
    for name in (names if r % 2 == 0 else names[::-1]):
        t, kb = once(name)
        times[name].append(t)
        peak[name] = max(peak[name], kb)
med = {n: statistics.median(times[n]) for n in names}
print("%-13s %8s %9s %9s" % ("program", "CPU s", "ns/run", "peak KB"))
for n in names:
    print("%-13s %8.3f %9.1f %9d" % (n, med[n], med[n] / runs * 1e9, peak[n]))
bound = 2 * med["int_write"] + med["text_work"]
print("text_handler / (2 x int_write + text_work) = %.2f (target 1.0 or below)" % (med["text_handler"] / bound))
if med["text_handler"] > bound:
    sys.exit("reactive_handler: missed the target")
PY
