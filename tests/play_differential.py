#!/usr/bin/env python3
"""Build and Play agree: every golden program that SHOW runs both ways prints
the same standard output and ends with the same status.

For each program under tests/programs whose command is SHOW, PLAY or a bare
path (default SHOW), the program runs twice through the real quib:

  Build: its own arguments without --vm / -vm and without QUIB_SHOW_VM;
         it counts only when standard error says "SHOW via Build (native".
  Play:  the same with --vm; it counts only when Play compiled it (status
         0 or 3, no "Compile error" / "Build error" on standard error).

Programs that run only one way are skipped (listed with -v). Where both ran,
the outputs must match, except for the deliberate differences below, each
with its reason. A listed program that matches is reported too, so the list
never outgrows the truth.
"""
import argparse
import concurrent.futures
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from run_program import read_directives, run  # noqa: E402

# Deliberate differences, by path under tests/programs: the reason each run
# prints something else.
DELIBERATE = {
    "play/number_printing.quib":
        "Play prints numbers with six significant digits (3.6288e+06); the Build prints whole numbers in full",
    "cgen/foreign_libm.quib":
        "C imports and FOREIGN functions exist only in native code: Play softens them away, so sqrt is undefined",
    "cgen/call_in_join.quib":
        "A call without a value joins as nil on Play and as the empty text in the Build; an object shows as "
        "<O instance> on Play and as <obj> in the Build",
    "v2/imports.qb":
        "Play allows no standard-library imports (they are skipped), so writeFile is undefined",
}

SHOW_WORDS = ("SHOW", "PLAY")


def command_of(args):
    words = [w for w in args if not w.startswith("--syntax=")]
    if not words:
        return "SHOW"
    first = words[0]
    if first.upper() in SHOW_WORDS:
        return "SHOW"
    if first.endswith(".quib") or "{file}" in first:
        return "SHOW"
    return first.upper()


def check(quib, prog, root):
    rel = os.path.relpath(prog, root)
    d = read_directives(prog)
    get = lambda k: [v for key, v in d if key == k]
    raw = (get("args") or ["SHOW"])[-1].split()
    if command_of(raw) != "SHOW":
        return rel, "skip", "not a SHOW program"
    with tempfile.TemporaryDirectory(prefix="quib_diff_") as tmp:
        def subst(word):
            return word.replace("{file}", prog).replace("{dir}", os.path.dirname(prog)).replace("{tmp}", tmp)
        args = [subst(w) for w in raw if w not in ("--vm", "-vm")]
        if not any("{file}" in w for w in raw):
            args.append(prog)
        env = dict(os.environ)
        env.pop("QUIB_SHOW_VM", None)
        for e in get("env"):
            k, _, v = e.partition("=")
            if k != "QUIB_SHOW_VM":
                env[k] = subst(v)
        stdin = "".join(s + "\n" for s in get("stdin")).encode()
        b_code, b_out, b_err = run([quib] + args, tmp, env, stdin, 120)
        if "SHOW via Build (native" not in b_err:
            return rel, "skip", "the Build does not run it"
        p_code, p_out, p_err = run([quib] + args + ["--vm"], tmp, env, stdin, 120)
        if p_code not in (0, 3) or "Compile error" in p_err or "Build error" in p_err:
            return rel, "skip", "Play does not compile it"
        same = b_out == p_out and b_code == p_code
        if rel in DELIBERATE:
            return rel, ("stale" if same else "deliberate"), DELIBERATE[rel]
        if same:
            return rel, "same", ""
        return rel, "differ", (f"Build status {b_code}, Play status {p_code}\n--- Build\n{b_out}--- Play\n{p_out}"
                               f"--- Play stderr\n{p_err}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quib", required=True)
    ap.add_argument("-j", type=int, default=2)
    ap.add_argument("-v", action="store_true")
    a = ap.parse_args()
    quib = os.path.abspath(a.quib) if os.sep in a.quib else a.quib
    root = os.path.join(HERE, "programs")
    progs = []
    for dirpath, dirnames, files in os.walk(root):
        dirnames[:] = sorted(n for n in dirnames if n not in ("lib", "quib_modules"))
        progs += [os.path.join(dirpath, f) for f in sorted(files) if f.endswith((".quib", ".qb"))]
    with concurrent.futures.ThreadPoolExecutor(max_workers=a.j) as pool:
        results = list(pool.map(lambda p: check(quib, p, root), progs))
    failed = 0
    counts = {}
    for rel, verdict, detail in results:
        counts[verdict] = counts.get(verdict, 0) + 1
        if verdict == "differ":
            failed += 1
            print(f"DIFFER {rel}\n{detail}")
        elif verdict == "stale":
            failed += 1
            print(f"STALE {rel}: listed as a deliberate difference but both ways agree; remove it from the list")
        elif a.v:
            print(f"{verdict} {rel} {detail}")
    print(", ".join(f"{n} {k}" for k, n in sorted(counts.items())))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
