#!/usr/bin/env bash
# BUILD (quib and cc, the default -O2 -g) of generated conversational
# programs of 10k, 20k and 40k lines (bench/scale_program.py: many top-level
# statements, reactive cells with handlers, loops, ATTEMPT blocks and
# functions), top-level names first and functions first. Prints the wall
# time of each BUILD and the ratio of each size to the smallest of the same
# order (target: 20k at most 2.5x the 10k one). Every built program is run
# and must print what the generator expects.
#   scripts/bench.sh build_scale      (or: bench/build_scale.sh [sizes])
# QUIB=path/to/quib uses that quib instead of building out-bench/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$here/..
sizes=${1:-10000,20000,40000}

source "$here/lib/find_quib.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$quib" "$here/scale_program.py" "$work" "$sizes" <<'PY'
import os, subprocess, sys, time

quib, gen, work, sizes = sys.argv[1], sys.argv[2], sys.argv[3], [int(s) for s in sys.argv[4].split(",")]

times = {}
print("%-8s %-6s %9s" % ("lines", "order", "BUILD s"))
for n in sizes:
    for order in ("decls", "funcs"):
        name = "p%d_%s" % (n, order)
        src = os.path.join(work, name + ".quib")
        subprocess.run([sys.executable, gen, str(n), order, src, src + ".expect"], check=True)
        t = time.perf_counter()
        p = subprocess.run([quib, "--syntax=1", "BUILD", src, "-o", name], cwd=work, capture_output=True)
        times[(n, order)] = time.perf_counter() - t
        if p.returncode != 0:
            sys.exit("build_scale: BUILD of %s ended with %d: %s" % (src, p.returncode, p.stdout.decode()[-400:]))
        run = subprocess.run([os.path.join(work, name)], capture_output=True)
        if run.returncode != 0 or run.stdout != open(src + ".expect", "rb").read():
            sys.exit("build_scale: %s printed something else (status %d)" % (name, run.returncode))
        print("%-8d %-6s %9.2f" % (n, order, times[(n, order)]))
lo = sizes[0]
missed = []
for n in sizes[1:]:
    for order in ("decls", "funcs"):
        ratio = times[(n, order)] / times[(lo, order)]
        print("ratio %dk/%dk %-6s %5.2f" % (n // 1000, lo // 1000, order, ratio))
        # The target is stated for a size twice the smallest.
        if n == 2 * lo and ratio > 2.5:
            missed.append("%dk %s" % (n // 1000, order))
print("target: %dk/%dk 2.5 or below" % (2 * lo // 1000, lo // 1000))
if missed:
    sys.exit("build_scale: missed the target: " + ", ".join(missed))
PY
