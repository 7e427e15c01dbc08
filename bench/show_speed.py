#!/usr/bin/env python3
"""SHOW of a hello-world against the same program written in C.

Runs, interleaved so that both see the same machine load:
  C      `cc -O2 -pipe -std=gnu11 [-fuse-ld=gold] hello.c -o hello && ./hello`:
         the C compiler with the flags SHOW gives it (gold when ld.gold is on
         PATH, as SHOW decides), so that the two sides differ only in what
         they compile
  SHOW   `quib --syntax=1 SHOW hello.quib` (Build, cc, run)
  BUILD  `quib --syntax=1 BUILD hello.quib && ./hello` (BUILD's own compile,
         for comparison: what SHOW adds besides it)
and prints the median and best wall time and CPU time (user + system of the
command and everything it started) of each, and SHOW's ratio to C. Then each
command runs once more under callgrind (every process it starts included)
and the machine instructions it executed are compared: the same figure on
any load, where the times wander. Target: SHOW at most 1.3x the C baseline.

  bench/show_speed.py <quib executable> [runs]
  bench/show_speed.py <quib executable> --instructions    (the count alone)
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


def instructions(command, cwd):
    """Instructions executed by a shell command and all its children."""
    with tempfile.TemporaryDirectory(prefix="quib_show_cg_") as out:
        subprocess.run("valgrind -q --tool=callgrind --trace-children=yes "
                       "--callgrind-out-file=%s/cg.%%p sh -c %s" % (out, shlex.quote(command)),
                       shell=True, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        total = 0
        for name in os.listdir(out):
            with open(os.path.join(out, name)) as f:
                for line in f:
                    if line.startswith("summary:"):
                        total += int(line.split()[1])
                        break
        return total


def main():
    quib = os.path.abspath(sys.argv[1])
    count = len(sys.argv) > 2 and sys.argv[2] == "--instructions"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 and not count else 21
    with tempfile.TemporaryDirectory(prefix="quib_show_bench_") as work:
        with open(os.path.join(work, "hello.c"), "w") as f:
            f.write(HELLO_C)
        with open(os.path.join(work, "hello.quib"), "w") as f:
            f.write(HELLO_QUIB)
        env = dict(os.environ)
        # What SHOW adds to `cc` (cli/build_runners.cpp, runViaBuildTemp).
        flags = "-O2 -pipe -std=gnu11" + (" -fuse-ld=gold" if shutil.which("ld.gold") else "")
        cases = [
            ("C: cc %s" % flags, "cc %s hello.c -o hello && ./hello" % flags, env),
            ("SHOW hello.quib", "'%s' --syntax=1 SHOW hello.quib" % quib, env),
            ("BUILD hello.quib && ./hello", "'%s' --syntax=1 BUILD hello.quib -o hq && ./hq" % quib, env),
        ]
        if count:
            count_instructions(cases, work)
            return
        results = {label: [] for label, _, _ in cases}
        for _ in range(runs):
            for label, command, env in cases:
                results[label].append(measure(command, env, work))
        report_times(cases, results, runs)
        count_instructions(cases, work)


def count_instructions(cases, work):
    base = instructions(cases[0][1], work)
    print("%-40s %14s %7s" % ("", "instructions", "x"))
    for label, command, _ in cases:
        n = instructions(command, work)
        print("%-40s %14d %7.2f" % (label, n, n / base))
    print("target: SHOW hello.quib at most 1.30x the C baseline")


def report_times(cases, results, runs):
    base_wall = statistics.median(w for w, _ in results[cases[0][0]])
    base_cpu = statistics.median(c for _, c in results[cases[0][0]])
    print("%d runs each, interleaved; times in ms" % runs)
    print("%-40s %9s %9s %9s %9s %7s %7s" % ("", "wall med", "wall min", "cpu med", "cpu min", "wall x", "cpu x"))
    for label, _, _ in cases:
        walls = [w for w, _ in results[label]]
        cpus = [c for _, c in results[label]]
        print("%-40s %9.1f %9.1f %9.1f %9.1f %7.2f %7.2f" % (
            label, 1000 * statistics.median(walls), 1000 * min(walls), 1000 * statistics.median(cpus),
            1000 * min(cpus), statistics.median(walls) / base_wall, statistics.median(cpus) / base_cpu))


if __name__ == "__main__":
    main()
