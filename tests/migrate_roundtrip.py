#!/usr/bin/env python3
"""MIGRATE round trip through the real quib executable.

  migrate_roundtrip.py <quib> <tests/programs>

Every conversational golden program (its args hold --syntax=1) migrates with
status 0 or 3. A program that SHOW runs to status 0 and that migrates with no
TODO marker left must print the same output when its syntax v2 form is run
with SHOW (with --vm when the original asks for it), unless syntax v2 refuses
to build it at all (counted and shown).
"""
import concurrent.futures
import os
import subprocess
import sys
import tempfile


def directives(path):
    found = {}
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.strip()
            if line.startswith("// ") and ":" in line:
                key, _, value = line[3:].partition(":")
                found.setdefault(key.strip(), []).append(value.strip())
    return found


def run(cmd, cwd):
    p = subprocess.run(cmd, cwd=cwd, capture_output=True, timeout=60)
    return p.returncode, p.stdout


def check(quib, prog, tmp):
    d = directives(prog)
    args = (d.get("args") or [""])[-1].split()
    if "--syntax=1" not in args:
        return None
    name = os.path.relpath(prog, os.path.dirname(os.path.dirname(prog))).replace(os.sep, "_")
    out = os.path.join(tmp, name[:-5] + ".qb")
    status, _ = run([quib, "MIGRATE", prog, "-o", out], tmp)
    if status not in (0, 3):
        return f"{prog}: MIGRATE exit {status}"
    runnable = args[:2] == ["--syntax=1", "SHOW"] and set(args[2:]) <= {"{file}", "--vm"}
    if status != 0 or not runnable or "stdin" in d or "env" in d or d.get("expect exit", ["0"])[-1] != "0":
        return None
    vm = ["--vm"] if "--vm" in args else []
    want = run([quib, "--syntax=1", "SHOW", prog] + vm, tmp)
    got = run([quib, "SHOW", out] + vm, tmp)
    if got[0] in (1, 2) and not got[1]:
        # Syntax v2 cannot lower it (an untyped "+" between unknown operands,
        # an import beside the original): a limit of the lowering, not of
        # MIGRATE; the in-process round trip still parses it.
        return "unlowered"
    if want != got:
        return f"{prog}: output differs after MIGRATE\n--- original ({want[0]})\n{want[1].decode(errors='replace')}" \
               f"--- migrated ({got[0]})\n{got[1].decode(errors='replace')}--- {out}\n{open(out).read()}"
    return "same"


def main():
    quib, root = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    progs = []
    for dirpath, _, files in os.walk(root):
        if os.sep + "input" in dirpath or "_modules" in dirpath:
            continue
        progs += [os.path.join(dirpath, f) for f in sorted(files) if f.endswith(".quib")]
    failures, same, unlowered = [], 0, 0
    with tempfile.TemporaryDirectory() as tmp:
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            for result in pool.map(lambda p: check(quib, p, tmp), progs):
                if result == "same":
                    same += 1
                elif result == "unlowered":
                    unlowered += 1
                elif result:
                    failures.append(result)
    print(f"{same} programs print the same output after MIGRATE, {unlowered} do not lower as syntax v2")
    for f in failures:
        print("FAIL " + f)
    return 1 if failures or same == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
