#!/usr/bin/env bash
# Native Build collections against hand-written C that stores the same values
# (gcc -O2), each loop written both ways (native_collections/NAME.quib and
# NAME.c):
#   text_append  15 million short texts appended to one TEXT, then printed
#   text_numbers 3 million numbers and commas appended to one TEXT, printed
#   list_items   5 million numbers added to a LIST (as texts) and read back
# The DireDavo side is `quib --syntax=1 BUILD` (cc -O2). Runs are paired (the
# order swapped every other pair); the figures are medians of the CPU time
# (user + system) of each side and of the per-pair ratio, and the peak
# resident memory of each side. Targets: time ratio 1.2 or below, memory
# ratio 1.5 or below.
#   bench/native_collections.sh [runs]     (default 5 pairs)
# QUIB=path/to/quib uses that quib instead of building out-bench/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$here/..
runs=${1:-5}

source "$here/lib/need_time.sh"
source "$here/lib/find_quib.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for name in text_append text_numbers list_items; do
  gcc -O2 -o "$work/c_$name" "$here/native_collections/$name.c"
  (cd "$work" && "$quib" --syntax=1 BUILD "$here/native_collections/$name.quib" -o "q_$name" >/dev/null 2>&1) ||
    { echo "native_collections: BUILD of $name.quib failed" >&2; exit 1; }
done

python3 - "$runs" "$work" <<'PY'
import hashlib, os, statistics, subprocess, sys, tempfile

runs, work = int(sys.argv[1]), sys.argv[2]

def once(cmd):
    """CPU seconds (user + system, from the rusage of time's process, which
    counts the program it waited for), peak resident KB and a digest of the
    standard output."""
    with tempfile.NamedTemporaryFile("r") as figures:
        p = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", figures.name] + cmd,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        digest = hashlib.sha256()
        for block in iter(lambda: p.stdout.read(1 << 20), b""):
            digest.update(block)
        _, status, usage = os.wait4(p.pid, 0)
        if status != 0:
            sys.exit("native_collections: %s failed with status %d" % (" ".join(cmd), status))
        kb = int(figures.read().split()[-1])
    return usage.ru_utime + usage.ru_stime, kb, digest.hexdigest()

print("%-12s %8s %8s %7s %10s %10s %7s" % ("bench", "quib s", "C s", "ratio", "quib KB", "C KB", "memory"))
missed = []
for name in ("text_append", "text_numbers", "list_items"):
    q, c, ratios, qmem, cmem = [], [], [], 0, 0
    for i in range(runs):
        order = [("q", os.path.join(work, "q_" + name)), ("c", os.path.join(work, "c_" + name))]
        if i % 2:
            order.reverse()
        got = {}
        for side, path in order:
            got[side] = once([path])
        if got["q"][2] != got["c"][2]:
            sys.exit("native_collections: %s: the two sides printed different output" % name)
        q.append(got["q"][0])
        c.append(got["c"][0])
        ratios.append(got["q"][0] / got["c"][0] if got["c"][0] > 0 else float("inf"))
        qmem, cmem = max(qmem, got["q"][1]), max(cmem, got["c"][1])
    print("%-12s %8.3f %8.3f %6.2fx %10d %10d %6.2fx" % (name, statistics.median(q), statistics.median(c),
                                                          statistics.median(ratios), qmem, cmem, qmem / cmem))
    if statistics.median(ratios) > 1.2:
        missed.append(name + " time")
    if qmem > 1.5 * cmem:
        missed.append(name + " memory")
print("targets: time 1.2x or below, memory 1.5x or below")
if missed:
    sys.exit("native_collections: missed the target: " + ", ".join(missed))
PY
