#!/usr/bin/env bash
# MIGRATE of generated conversational programs of 10k, 20k and 40k lines
# (bench/scale_program.py: variables, reactive cells with handlers, loops,
# ATTEMPT blocks and functions), once with every top-level name declared
# before the functions and once with the functions first. Prints the median
# wall time of each (3 runs) and the 40k/10k ratio of each order (target: 5
# or below, so that the time grows with the program). Every migration must
# end with status 0 and its output lower as syntax v2 (quib IR); the 10k
# outputs are then run (SHOW) and must print what the original prints.
#   scripts/bench.sh migrate_scale      (or: bench/migrate_scale.sh [sizes])
# QUIB=path/to/quib uses that quib instead of building out-bench/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$here/..
sizes=${1:-10000,20000,40000}

source "$here/lib/find_quib.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$quib" "$here/scale_program.py" "$work" "$sizes" <<'PY'
import os, statistics, subprocess, sys, time

quib, gen, work, sizes = sys.argv[1], sys.argv[2], sys.argv[3], [int(s) for s in sys.argv[4].split(",")]

def run(args, **kw):
    return subprocess.run(args, cwd=work, capture_output=True, **kw)

times = {}
print("%-8s %-6s %9s" % ("lines", "order", "MIGRATE s"))
for n in sizes:
    for order in ("decls", "funcs"):
        src = os.path.join(work, "p%d_%s.quib" % (n, order))
        exp = src + ".expect"
        subprocess.run([sys.executable, gen, str(n), order, src, exp], check=True)
        out = src[:-5] + ".qb"
        runs = []
        for _ in range(3):
            t = time.perf_counter()
            p = run([quib, "--syntax=1", "MIGRATE", src, "-o", out])
            runs.append(time.perf_counter() - t)
            if p.returncode != 0:
                sys.exit("migrate_scale: MIGRATE of %s ended with %d: %s" % (src, p.returncode, p.stderr.decode()[-400:]))
        if b"TODO" in open(out, "rb").read():
            sys.exit("migrate_scale: MIGRATE of %s kept a TODO" % src)
        p = run([quib, "IR", out])
        if p.returncode != 0:
            sys.exit("migrate_scale: the migrated %s does not lower: %s" % (out, p.stderr.decode()[-400:]))
        if n == sizes[0]:
            p = run([quib, "SHOW", out])
            if p.returncode != 0 or p.stdout != open(exp, "rb").read():
                sys.exit("migrate_scale: the migrated %s printed something else (status %d)" % (out, p.returncode))
        times[(n, order)] = statistics.median(runs)
        print("%-8d %-6s %9.3f" % (n, order, times[(n, order)]))
lo, hi = sizes[0], sizes[-1]
missed = []
for order in ("decls", "funcs"):
    ratio = times[(hi, order)] / times[(lo, order)]
    print("ratio %dk/%dk %-6s %5.2f" % (hi // 1000, lo // 1000, order, ratio))
    if ratio > 5:
        missed.append(order)
print("target: 5 or below")
if missed:
    sys.exit("migrate_scale: missed the target: " + ", ".join(missed))
PY
