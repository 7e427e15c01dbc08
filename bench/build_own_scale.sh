#!/usr/bin/env bash
# quib's own part of BUILD (reading the program, compiling it, writing the C
# unit; cc left out) for generated conversational programs of 10k, 20k and
# 40k lines in five shapes: bench/scale_program.py's mix in both orders
# (decls, funcs) and bench/shape_program.py's handlers (many WHEN REACTIVE
# handlers with variables of their own), locals (many functions with many
# variables each) and chain (a long chain of derived cells). cc is replaced
# on PATH by a command that does nothing, so the time is quib's alone. Prints
# the median CPU time (user and system; it varies less than the wall time on
# a busy machine) and wall time of 3 runs per size, and the 40k/10k ratio of
# the CPU times per shape (target: 5 or below, so that the time grows with
# the program). Every BUILD
# must end with status 0 and write its C unit; a 400-line program of each
# shape is also built with the real cc and must print what its generator
# expects.
#   scripts/bench.sh build_own_scale      (or: bench/build_own_scale.sh [sizes])
# QUIB=path/to/quib uses that quib instead of building out-bench/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$here/..
sizes=${1:-10000,20000,40000}

source "$here/lib/find_quib.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/nocc"
printf '#!/bin/sh\nexit 0\n' >"$work/nocc/cc"
chmod +x "$work/nocc/cc"
python3 - "$quib" "$here" "$work" "$sizes" <<'PY'
import os, resource, statistics, subprocess, sys, time

quib, here, work, sizes = sys.argv[1], sys.argv[2], sys.argv[3], [int(s) for s in sys.argv[4].split(",")]
shapes = [("decls", "scale_program.py"), ("funcs", "scale_program.py"), ("handlers", "shape_program.py"),
          ("locals", "shape_program.py"), ("chain", "shape_program.py")]
nocc = dict(os.environ, PATH=os.path.join(work, "nocc") + os.pathsep + os.environ["PATH"])

def generate(n, shape, gen, name):
    src = os.path.join(work, name + ".quib")
    subprocess.run([sys.executable, os.path.join(here, gen), str(n), shape, src, src + ".expect"], check=True)
    return src

def build(src, name, env):
    p = subprocess.run([quib, "--syntax=1", "BUILD", src, "-o", name], cwd=work, env=env, capture_output=True)
    if p.returncode != 0:
        sys.exit("build_own_scale: BUILD of %s ended with %d: %s" % (src, p.returncode, (p.stdout + p.stderr).decode()[-400:]))

# What the generated programs mean: a small one of each shape, built and run.
for shape, gen in shapes:
    name = "check_" + shape
    src = generate(400, shape, gen, name)
    build(src, name, os.environ)
    run = subprocess.run([os.path.join(work, name)], capture_output=True)
    if run.returncode != 0 or run.stdout != open(src + ".expect", "rb").read():
        sys.exit("build_own_scale: %s printed something else (status %d)" % (name, run.returncode))

def cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime

times = {}
print("%-8s %-9s %9s %9s" % ("lines", "shape", "CPU s", "wall s"))
for n in sizes:
    for shape, gen in shapes:
        name = "p%d_%s" % (n, shape)
        src = generate(n, shape, gen, name)
        runs, walls = [], []
        for _ in range(3):
            c = os.path.join(work, name + ".quib.c")
            if os.path.exists(c):
                os.unlink(c)
            c0, t = cpu(), time.perf_counter()
            build(src, name, nocc)
            walls.append(time.perf_counter() - t)
            runs.append(cpu() - c0)
            with open(c, "rb") as f:
                if b"int main(" not in f.read():
                    sys.exit("build_own_scale: %s has no main" % c)
        times[(n, shape)] = statistics.median(runs)
        print("%-8d %-9s %9.2f %9.2f" % (n, shape, times[(n, shape)], statistics.median(walls)))
lo, hi = sizes[0], sizes[-1]
missed = []
for shape, _ in shapes:
    ratio = times[(hi, shape)] / times[(lo, shape)]
    print("CPU ratio %dk/%dk %-9s %5.2f" % (hi // 1000, lo // 1000, shape, ratio))
    if ratio > 5:
        missed.append(shape)
print("target: %dk/%dk 5 or below" % (hi // 1000, lo // 1000))
if missed:
    sys.exit("build_own_scale: missed the target: " + ", ".join(missed))
PY
