#!/usr/bin/env python3
"""SHOW of a hello-world against the same program written in C.

Runs, interleaved so that all see the same machine load:
  C        `cc -O2 -pipe -std=gnu11 [-fuse-ld=gold] hello.c -o hello && ./hello`:
           the C compiler with the flags SHOW gives it (gold when ld.gold is
           on PATH, as SHOW decides), so that the sides differ only in what
           they compile
  SHOW new `quib --syntax=1 SHOW` of a program never run before (its text
           differs every run): the Build, cc, the run
  SHOW again  the same program once more: the executable built before runs
  SHOW, no cache  a new program with the cache turned off (for comparison)
  BUILD    `quib --syntax=1 BUILD hello.quib && ./hello` (BUILD's own
           compile, for comparison)
and prints the median and best wall time and CPU time (user + system of the
command and everything it started) of each and its ratio to C. Then each
command runs once more under callgrind (every process it starts included)
and the machine instructions it executed are compared: the same figure on
any load, where the times wander. Targets (median wall time): SHOW new at
most 1.0x the C baseline, SHOW again at most 0.3x; a miss exits non-zero.

  bench/show_speed.py <quib executable> [runs]
  bench/show_speed.py <quib executable> --instructions    (the counts alone)
"""
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HELLO_C = '#include <stdio.h>\nint main(void) { puts("Hello, world"); return 0; }\n'
HELLO_QUIB = 'SAY "Hello, world"\n'


def measure(command, env, cwd):
    start = time.perf_counter()
    proc = subprocess.Popen(command, shell=True, cwd=cwd, env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    if status != 0 or b"Hello, world" not in out:
        sys.exit("show_speed: '%s' failed (status %d)" % (command, status))
    return wall, usage.ru_utime + usage.ru_stime


def instructions(command, cwd, env):
    """Instructions executed by a shell command and all its children."""
    with tempfile.TemporaryDirectory(prefix="quib_show_cg_") as out:
        subprocess.run("valgrind -q --tool=callgrind --trace-children=yes "
                       "--callgrind-out-file=%s/cg.%%p sh -c %s" % (out, shlex.quote(command)),
                       shell=True, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        total = 0
        for name in os.listdir(out):
            with open(os.path.join(out, name)) as f:
                for line in f:
                    if line.startswith("summary:"):
                        total += int(line.split()[1])
                        break
        return total


TARGETS = {"SHOW new": 1.0, "SHOW again": 0.3}


def main():
    quib = os.path.abspath(sys.argv[1])
    count = len(sys.argv) > 2 and sys.argv[2] == "--instructions"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 and not count else 21
    with tempfile.TemporaryDirectory(prefix="quib_show_bench_") as work:
        with open(os.path.join(work, "hello.c"), "w") as f:
            f.write(HELLO_C)
        with open(os.path.join(work, "hello.quib"), "w") as f:
            f.write(HELLO_QUIB)
        cache = os.path.join(work, "cache")
        os.mkdir(cache, 0o700)
        env = dict(os.environ, QUIB_CACHE_DIR=cache)
        nocache = dict(os.environ, QUIB_CACHE_DIR="")
        # What SHOW adds to `cc` (cli/build_runners.cpp, runViaBuildTemp).
        flags = "-O2 -pipe -std=gnu11" + (" -fuse-ld=gold" if shutil.which("ld.gold") else "")
        show = "'%s' --syntax=1 SHOW" % quib
        # The first SHOW of hello.quib builds what "SHOW again" runs.
        measure(show + " hello.quib", env, work)
        cases = [
            ("C: cc %s" % flags, "cc %s hello.c -o hello && ./hello" % flags, env),
            ("SHOW new", lambda n: fresh_program(work, "new", n) and show + " new.quib", env),
            ("SHOW again", show + " hello.quib", env),
            ("SHOW, no cache", lambda n: fresh_program(work, "plain", n) and show + " plain.quib", nocache),
            ("BUILD hello.quib && ./hello", "'%s' --syntax=1 BUILD hello.quib -o hq && ./hq" % quib, env),
        ]
        if count:
            count_instructions(cases, work)
            return 0
        results = {label: [] for label, _, _ in cases}
        for n in range(runs):
            for label, command, env in cases:
                results[label].append(measure(command(n) if callable(command) else command, env, work))
        missed = report_times(cases, results, runs)
        count_instructions(cases, work)
        if missed:
            print("show_speed: missed the target: " + ", ".join(missed))
            return 1
        return 0


def fresh_program(work, stem, n):
    """A hello-world no run has seen: its text, so its C unit, is new."""
    with open(os.path.join(work, stem + ".quib"), "w") as f:
        f.write('SAY "Hello, world %d %d"\n' % (n, time.monotonic_ns()))
    return True


def count_instructions(cases, work):
    base = instructions(cases[0][1], work, cases[0][2])
    print("%-40s %14s %7s" % ("", "instructions", "x"))
    for label, command, env in cases:
        n = instructions(command(10 ** 6) if callable(command) else command, work, env)
        print("%-40s %14d %7.2f" % (label, n, n / base))


def report_times(cases, results, runs):
    base_wall = statistics.median(w for w, _ in results[cases[0][0]])
    base_cpu = statistics.median(c for _, c in results[cases[0][0]])
    print("%d runs each, interleaved; times in ms" % runs)
    print("%-40s %9s %9s %9s %9s %7s %7s" % ("", "wall med", "wall min", "cpu med", "cpu min", "wall x", "cpu x"))
    missed = []
    for label, _, _ in cases:
        walls = [w for w, _ in results[label]]
        cpus = [c for _, c in results[label]]
        ratio = statistics.median(walls) / base_wall
        print("%-40s %9.1f %9.1f %9.1f %9.1f %7.2f %7.2f" % (
            label, 1000 * statistics.median(walls), 1000 * min(walls), 1000 * statistics.median(cpus),
            1000 * min(cpus), ratio, statistics.median(cpus) / base_cpu))
        if label in TARGETS and ratio > TARGETS[label]:
            missed.append("%s %.2fx (target %.1fx)" % (label, ratio, TARGETS[label]))
    print("targets (median wall time against C): " + ", ".join("%s at most %.1fx" % t for t in TARGETS.items()))
    return missed


if __name__ == "__main__":
    sys.exit(main())
