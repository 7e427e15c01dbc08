#!/usr/bin/env python3
"""Runs the C runtime's program tests.

  run_case.py unit FILE --runtime DIR --work DIR [--target native|wasm|valgrind] [--sanitize]
      Compiles a hand-written unit (shaped like generated code) against the
      runtime headers, runs it and compares its standard output with the
      "expect: " lines of its leading comment ("args: " gives arguments,
      "expect exit: " the status). The runtime headers must compile without
      a warning. Every output line starting {"cells": must parse as JSON with
      the inspector's key order.

  run_case.py expect --exit N [--stderr TEXT] [--stdout TEXT] -- CMD...
      Runs CMD; passes when the status is N, standard error is TEXT exactly
      (plus a newline; empty means empty) and standard output contains TEXT.
"""
import argparse
import json
import os
import re
import shlex
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
WASI_CLANG = os.environ.get("QUIB_WASI_CLANG", os.path.join(HERE, "..", "..", ".tools", "wasi-sdk", "bin", "clang"))
HEADER = re.compile(r"^\s*(?:\*|//)\s?(expect: |expect exit: |args: )(.*)$")


def fail(msg):
    print("FAIL: " + msg)
    sys.exit(1)


def read_header(path):
    expect, args, status = [], [], 0
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = HEADER.match(line.rstrip("\n"))
            if not m:
                continue
            key, value = m.group(1), m.group(2)
            if key == "expect: ":
                expect.append(value)
            elif key == "args: ":
                args = shlex.split(value)
            else:
                status = int(value)
    return expect, args, status


def compile_unit(cmd, runtime):
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode != 0:
        fail("compile failed: %s\n%s" % (" ".join(cmd), r.stderr))
    runtime = os.path.realpath(runtime)
    for line in r.stderr.splitlines():
        loc = line.split(":", 1)[0]
        if ": warning:" in line and os.path.realpath(loc).startswith(runtime + os.sep):
            fail("the runtime warns:\n" + r.stderr)


def check_inspector_lines(out):
    for line in out.splitlines():
        if not line.startswith('{"cells":'):
            continue
        try:
            doc = json.loads(line)
        except ValueError as e:
            fail("inspector line is not JSON (%s): %s" % (e, line))
        for cell in doc["cells"]:
            if list(cell.keys()) != ["name", "kind", "value", "deps"]:
                fail("inspector keys out of order: %s" % cell)
            if any(list(d.keys()) != ["name"] for d in cell["deps"]):
                fail("inspector deps malformed: %s" % cell)


def run_unit(a):
    expect, args, status = read_header(a.file)
    stem = os.path.join(a.work, os.path.basename(a.file)[:-2] + "." + a.target)
    os.makedirs(a.work, exist_ok=True)
    flags = ["-std=gnu11", "-Wall", "-Wextra", "-I" + a.runtime]
    if a.target == "wasm":
        compile_unit([WASI_CLANG, "-O2"] + flags + ["-o", stem + ".wasm", a.file], a.runtime)
        run = ["node", os.path.join(HERE, "run_wasi.cjs"), stem + ".wasm"] + args
    elif a.target == "valgrind":
        compile_unit(["cc", "-O0", "-g"] + flags + ["-o", stem, a.file], a.runtime)
        run = ["valgrind", "-q", "--leak-check=full", "--errors-for-leak-kinds=definite,indirect,possible",
               "--error-exitcode=9", stem] + args
    else:
        san = ["-fsanitize=address,undefined", "-fno-sanitize-recover=undefined", "-g"] if a.sanitize else []
        compile_unit(["cc", "-O2"] + san + flags + ["-o", stem, a.file], a.runtime)
        run = [stem] + args
    r = subprocess.run(run, capture_output=True, text=True, timeout=120)
    want = "".join(line + "\n" for line in expect)
    if r.stdout != want:
        fail("output differs\n--- want\n%s--- got\n%s--- stderr\n%s" % (want, r.stdout, r.stderr))
    if r.returncode != status:
        fail("exit status %d, want %d\n%s" % (r.returncode, status, r.stderr))
    check_inspector_lines(r.stdout)
    print("ok " + a.file)


def run_expect(a):
    r = subprocess.run(a.cmd, capture_output=True, text=True, timeout=60)
    if r.returncode != a.exit:
        fail("exit status %d, want %d\n%s%s" % (r.returncode, a.exit, r.stdout, r.stderr))
    want_err = a.stderr + "\n" if a.stderr else ""
    # AddressSanitizer notes an allocation it refused before the program
    # sees NULL; the program's own words follow it
    got_err = re.sub(r"(?m)^==\d+==WARNING: AddressSanitizer failed to allocate [^\n]*\n", "", r.stderr)
    if a.stderr is not None and got_err != want_err:
        fail("stderr %r, want %r" % (r.stderr, want_err))
    if a.stdout is not None and a.stdout not in r.stdout:
        fail("stdout %r lacks %r" % (r.stdout, a.stdout))
    print("ok " + " ".join(a.cmd))


def main():
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="mode", required=True)
    u = sub.add_parser("unit")
    u.add_argument("file")
    u.add_argument("--runtime", required=True)
    u.add_argument("--work", required=True)
    u.add_argument("--target", choices=["native", "wasm", "valgrind"], default="native")
    u.add_argument("--sanitize", action="store_true")
    e = sub.add_parser("expect")
    e.add_argument("--exit", type=int, required=True)
    e.add_argument("--stderr")
    e.add_argument("--stdout")
    e.add_argument("cmd", nargs="+")
    a = p.parse_args()
    run_unit(a) if a.mode == "unit" else run_expect(a)


if __name__ == "__main__":
    main()
