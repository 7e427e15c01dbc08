#!/usr/bin/env python3
"""SHOW of a hello-world against the same program written in C.

Runs, interleaved so that both see the same machine load:
  C      `cc -O2 hello.c -o hello && ./hello`
  SHOW   `quib --syntax=1 SHOW hello.quib` (Build, cc -O2, run)
  BUILD  `quib --syntax=1 BUILD hello.quib && ./hello` (the same compile,
         for comparison: what SHOW adds besides it)
and prints the median and best wall time and CPU time (user + system of the
command and everything it started) of each, and SHOW's ratio to C.
Target: SHOW at most 1.3x the C baseline.

On a loaded machine the times wander; with --instructions each command runs
once under callgrind instead (every process it starts included) and the
machine instructions it executed are compared: the same figure on any load.

  bench/show_speed.py <quib executable> [runs]
  bench/show_speed.py <quib executable> --instructions
"""
import os
import shlex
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
        cases = [
            ("C: cc -O2 hello.c && ./hello", "cc -O2 hello.c -o hello && ./hello", env),
            ("SHOW hello.quib", "'%s' --syntax=1 SHOW hello.quib" % quib, env),
            ("BUILD hello.quib && ./hello", "'%s' --syntax=1 BUILD hello.quib -o hq && ./hq" % quib, env),
        ]
        if count:
            base = instructions(cases[0][1], work)
            print("%-32s %14s %7s" % ("", "instructions", "x"))
            for label, command, _ in cases:
                n = instructions(command, work)
                print("%-32s %14d %7.2f" % (label, n, n / base))
            print("target: SHOW hello.quib at most 1.30x the C baseline")
            return
        results = {label: [] for label, _, _ in cases}
        for _ in range(runs):
            for label, command, env in cases:
                results[label].append(measure(command, env, work))
    base_wall = statistics.median(w for w, _ in results[cases[0][0]])
    base_cpu = statistics.median(c for _, c in results[cases[0][0]])
    print("%d runs each, interleaved; times in ms" % runs)
    print("%-32s %9s %9s %9s %9s %7s %7s" % ("", "wall med", "wall min", "cpu med", "cpu min", "wall x", "cpu x"))
    for label, _, _ in cases:
        walls = [w for w, _ in results[label]]
        cpus = [c for _, c in results[label]]
        print("%-32s %9.1f %9.1f %9.1f %9.1f %7.2f %7.2f" % (
            label, 1000 * statistics.median(walls), 1000 * min(walls), 1000 * statistics.median(cpus),
            1000 * min(cpus), statistics.median(walls) / base_wall, statistics.median(cpus) / base_cpu))
    print("target: SHOW hello.quib at most 1.30x the C baseline")


if __name__ == "__main__":
    main()
