#!/usr/bin/env python3
"""SHOW of a hello-world against the same program written in C.

Runs, interleaved so that both see the same machine load:
  C      `cc -O2 hello.c -o hello && ./hello`
  SHOW   `quib --syntax=1 SHOW hello.quib` (Build, cc, run; precompiled runtime)
  SHOW without the precompiled runtime (QUIB_RUNTIME names a copy of the
         runtime folder, which the precompiled headers were not made from)
and prints the median and best wall time and CPU time (user + system of the
command and everything it started) of each, and SHOW's ratio to C.
Target: SHOW at most 1.3x the C baseline.

  bench/show_speed.py <quib executable> [runs]
"""
import os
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


def main():
    quib = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 21
    runtime = os.path.join(os.path.dirname(quib), "..", "runtime")
    with tempfile.TemporaryDirectory(prefix="quib_show_bench_") as work:
        with open(os.path.join(work, "hello.c"), "w") as f:
            f.write(HELLO_C)
        with open(os.path.join(work, "hello.quib"), "w") as f:
            f.write(HELLO_QUIB)
        copy = os.path.join(work, "runtime-copy")
        shutil.copytree(runtime, copy)
        plain_env = dict(os.environ)
        plain_env.pop("QUIB_RUNTIME", None)
        copy_env = dict(plain_env, QUIB_RUNTIME=copy)
        cases = [
            ("C: cc -O2 hello.c && ./hello", "cc -O2 hello.c -o hello && ./hello", plain_env),
            ("SHOW hello.quib", "'%s' --syntax=1 SHOW hello.quib" % quib, plain_env),
            ("SHOW, runtime not precompiled", "'%s' --syntax=1 SHOW hello.quib" % quib, copy_env),
        ]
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
