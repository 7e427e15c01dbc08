#!/usr/bin/env bash
# Play against Lua 5.4, side by side: fib(27), a 10-million-step counting
# loop inside a function, 1 million method calls that update a field, and
# binary trees of depth 16. Each is written in both languages (play_lua/);
# the Play side is `quib --syntax=1 SHOW play_lua/NAME.quib --vm`, through
# the real compiler (play_lua/NAME.pasm is the same chunk by hand, for
# bench/play_run). Prints the best CPU time (user + system) of N runs of each
# and the Play/Lua ratio; the target is a ratio of 1.0 or below.
#   bench/play_lua.sh [runs]     (default 5)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$here/..
runs=${1:-5}

if ! command -v lua5.4 >/dev/null; then
  echo "play_lua: installing lua5.4" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-upgrade lua5.4 >/dev/null
fi
if [ ! -f "$root/out-bench/build.ninja" ]; then
  cmake -G Ninja -S "$root" -B "$root/out-bench" -DCMAKE_BUILD_TYPE=Release -DQUIB_BENCH=ON >/dev/null
fi
cmake --build "$root/out-bench" --target quib >/dev/null

python3 - "$runs" "$root/out-bench/quib" "$here/play_lua" <<'PY'
import os, subprocess, sys

runs, quib, folder = int(sys.argv[1]), sys.argv[2], sys.argv[3]

def play(path):
    return [quib, "--syntax=1", "SHOW", path, "--vm"]

def cpu(cmd):
    """Best user + system seconds of `runs` runs (four times as many for a
    program that ends within 0.2 s: the machine's noise is larger there)."""
    best, first, n, i = None, None, runs, 0
    while i < n:
        i += 1
        p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        out = p.stdout.read()
        _, status, usage = os.wait4(p.pid, 0)
        if status != 0:
            sys.exit("play_lua: %s failed with status %d" % (" ".join(cmd), status))
        first = first or out
        t = usage.ru_utime + usage.ru_stime
        best = t if best is None else min(best, t)
        if i == 1 and t < 0.2:
            n = 4 * runs
    return best, first

print("%-8s %10s %10s %8s" % ("bench", "Play s", "Lua s", "ratio"))
worst = 0.0
for name in ("fib", "count", "method", "trees"):
    p, pout = cpu(play(os.path.join(folder, name + ".quib")))
    l, lout = cpu(["lua5.4", os.path.join(folder, name + ".lua")])
    # Both print the same figures; Play writes large numbers in %g form.
    pl = [float(x) for x in pout.split()]
    ll = [float(x) for x in lout.split()]
    if len(pl) != len(ll) or any(abs(a - b) > 1e-5 * max(1.0, abs(b)) for a, b in zip(pl, ll)):
        sys.exit("play_lua: %s: Play printed %r, Lua %r" % (name, pout, lout))
    ratio = p / l if l > 0 else float("inf")
    worst = max(worst, ratio)
    print("%-8s %10.3f %10.3f %7.2fx" % (name, p, l, ratio))
print("worst ratio %.2fx (target 1.0x or below)" % worst)
# What a program that does nothing costs each side, for reading the ratios
# of the short benchmarks.
empty = os.path.join(os.environ.get("TMPDIR", "/tmp"), "play_lua_empty.%d" % os.getpid())
with open(empty + ".quib", "w") as f:
    f.write("\n")
with open(empty + ".lua", "w") as f:
    f.write("\n")
ps, _ = cpu(play(empty + ".quib"))
ls, _ = cpu(["lua5.4", empty + ".lua"])
os.remove(empty + ".quib")
os.remove(empty + ".lua")
print("start-up alone: Play %.3f s, Lua %.3f s" % (ps, ls))
PY
