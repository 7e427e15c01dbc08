#!/usr/bin/env bash
# Play against Lua 5.4, side by side, each program written in both languages
# with the same algorithm (play_lua/NAME.quib and play_lua/NAME.lua):
#   fib      fib(27) by plain recursion
#   count    a 10-million-step counting loop inside a function
#   count_const  the same loop up to a constant bound
#   countdown    the same loop counting down to zero
#   count_top    the same loop at the top level of the program
#   running      a 10-million-step running sum that counts first, then adds
#   method   1 million method calls that update a field
#   trees    binary trees of depth 16 (two-item lists)
#   sum      a 30-million-step loop that also accumulates a sum
#   append   30,000 text appends
#   grow     a text grown by 1,000,000 joins of a number and a comma (Lua:
#            the pieces in a table, joined once by table.concat)
#   words    a word count over a linked list of a million nodes
#   objects  building and walking 1,000,000 blueprint instances
# The Play side is `quib --syntax=1 SHOW play_lua/NAME.quib --vm`, through the
# real compiler (play_lua/NAME.pasm, where present, is the same chunk by hand,
# for bench/play_run). Runs are paired (Play then Lua, the order swapped every
# other pair); the figures are medians of the CPU time (user + system) of each
# side and of the per-pair Play/Lua ratio, and the peak resident memory of
# each side. The target is a ratio of 1.0 or below.
#   bench/play_lua.sh [runs] [name...]     (default 5 pairs, every program)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$here/..
runs=${1:-5}
shift || true

# lua5.4, and GNU time for the peak memory of each run (the rusage a parent
# reads counts its own pages from before the child's exec).
if ! command -v lua5.4 >/dev/null || [ ! -x /usr/bin/time ]; then
  echo "play_lua: installing lua5.4 and time" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-upgrade lua5.4 time >/dev/null
fi
if [ ! -f "$root/out-bench/build.ninja" ]; then
  cmake -G Ninja -S "$root" -B "$root/out-bench" -DCMAKE_BUILD_TYPE=Release -DQUIB_BENCH=ON >/dev/null
fi
cmake --build "$root/out-bench" --target quib >/dev/null

python3 - "$runs" "$root/out-bench/quib" "$here/play_lua" "$@" <<'PY'
import os, statistics, subprocess, sys, tempfile

runs, quib, folder = int(sys.argv[1]), sys.argv[2], sys.argv[3]
names = sys.argv[4:] or ["fib", "count", "count_const", "countdown", "count_top", "running", "method", "trees",
                         "sum", "append", "grow", "words", "objects"]

def play(path):
    return [quib, "--syntax=1", "SHOW", path, "--vm"]

def lua(path):
    return ["lua5.4", path]

def once(cmd):
    """CPU seconds (user + system), peak resident KB and standard output."""
    # The CPU time comes from the rusage of time's process, which counts the
    # program it waited for (to the microsecond; time prints hundredths).
    with tempfile.NamedTemporaryFile("r") as figures:
        p = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", figures.name] + cmd,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        out = p.stdout.read()
        _, status, usage = os.wait4(p.pid, 0)
        if status != 0:
            sys.exit("play_lua: %s failed with status %d" % (" ".join(cmd), status))
        kb = figures.read().split()[-1]
    return usage.ru_utime + usage.ru_stime, int(kb), out

def same(a, b):
    """Both print the same figures (Play writes large numbers in %g form)
    and the same words."""
    a, b = a.split(), b.split()
    if len(a) != len(b):
        return False
    for x, y in zip(a, b):
        try:
            fx, fy = float(x), float(y)
        except ValueError:
            if x != y:
                return False
            continue
        if abs(fx - fy) > 1e-5 * max(1.0, abs(fy)):
            return False
    return True

def pairs(pcmd, lcmd, n):
    """n paired runs, the order swapped every other pair (four times as
    many for a program that ends within 0.2 s: the noise is larger there)."""
    ps, ls, ratios, pmem, lmem, i = [], [], [], 0, 0, 0
    pout = lout = None
    while i < n:
        if i % 2 == 0:
            p, pm, po = once(pcmd)
            l, lm, lo = once(lcmd)
        else:
            l, lm, lo = once(lcmd)
            p, pm, po = once(pcmd)
        pout, lout = pout or po, lout or lo
        ps.append(p)
        ls.append(l)
        ratios.append(p / l if l > 0 else float("inf"))
        pmem, lmem = max(pmem, pm), max(lmem, lm)
        i += 1
        if i == 1 and max(p, l) < 0.2:
            n = 4 * runs
    return statistics.median(ps), statistics.median(ls), statistics.median(ratios), pmem, lmem, pout, lout

print("%-11s %8s %8s %7s %10s %10s" % ("bench", "Play s", "Lua s", "ratio", "Play KB", "Lua KB"))
worst = 0.0
for name in names:
    p, l, ratio, pm, lm, pout, lout = pairs(play(os.path.join(folder, name + ".quib")),
                                            lua(os.path.join(folder, name + ".lua")), runs)
    if not same(pout, lout):
        sys.exit("play_lua: %s: Play printed %r, Lua %r" % (name, pout[:200], lout[:200]))
    worst = max(worst, ratio)
    print("%-11s %8.3f %8.3f %6.2fx %10d %10d" % (name, p, l, ratio, pm, lm))
print("worst ratio %.2fx (target 1.0x or below)" % worst)
missed = worst > 1.0
# What a program that does nothing costs each side, for reading the ratios
# of the short benchmarks and the memory figures.
empty = os.path.join(os.environ.get("TMPDIR", "/tmp"), "play_lua_empty.%d" % os.getpid())
with open(empty + ".quib", "w") as f:
    f.write("\n")
with open(empty + ".lua", "w") as f:
    f.write("\n")
ps, ls, _, pm, lm, _, _ = pairs(play(empty + ".quib"), lua(empty + ".lua"), runs)
os.remove(empty + ".quib")
os.remove(empty + ".lua")
print("start-up alone: Play %.3f s %d KB, Lua %.3f s %d KB" % (ps, pm, ls, lm))
if missed:
    sys.exit("play_lua: missed the target")
PY
