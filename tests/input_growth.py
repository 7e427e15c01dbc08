#!/usr/bin/env python3
"""Inputs whose cost once grew faster than their size, generated at any size.

Each shape is one kind of large program: a line of nested parentheses, a long
chain of ADD, a long text join, thousands of lines, a long literal, ... in the
conversational syntax or in syntax v2. `quib IR` runs the whole front of the
pipeline on it (loading, syntax v2 lowering, the front end's parser, the Build
compiler), so its time and peak memory show how a stage grows.

  input_growth.py --quib out/quib --check
      every shape at 1 MB: quib must finish (within a generous bound that only
      catches a runaway) with the outcome the shape expects: compiled, or
      refused with its clear message. No timing is asserted.
  input_growth.py --quib out-bench/quib --bench [--sizes 10000,100000,1000000]
      a table of seconds and peak resident memory per shape and size.
"""
import argparse
import os
import sys
import tempfile
import time

MB = 1_000_000


def repeat_to(size, head, unit, tail=""):
    """head + unit repeated until the text reaches `size` bytes + tail."""
    count = max(1, (size - len(head) - len(tail)) // len(unit))
    return head + unit * count + tail


def nested_parens(size):
    depth = max(1, (size - 8) // 2)
    return "SAY " + "(" * depth + "1" + ")" * depth + "\n"


def nested_sums(size):
    depth = max(1, (size - 8) // 8)
    return "SAY " + "(1 ADD " * depth + "1" + ")" * depth + "\n"


def nested_blocks(size):
    depth = max(1, size // 40)
    return "MY NAME IS n SET TO 1\n" + "IF n EQUALS 1 DO\n" * depth + "SAY n\n" + "END IF\n" * depth


def declarations(size):
    lines, i, total = [], 0, 0
    while total < size:
        line = "MY NAME IS v%d SET TO %d\n" % (i, i)
        lines.append(line)
        total += len(line)
        i += 1
    return "".join(lines) + "SAY v0\n"


def v2_declarations(size):
    lines, i, total = [], 0, 0
    while total < size:
        line = "let v%d: int = %d\n" % (i, i)
        lines.append(line)
        total += len(line)
        i += 1
    return "".join(lines) + "print(v0)\n"


TOO_DEEP = "nests too deeply"
V2_CHAIN = "an operator chain is too long"
V2_NESTING = "nesting is too deep"

# name, file suffix, generator, expected exit status of IR at 1 MB, text that
# standard error must hold at 1 MB (None: nothing asked).
SHAPES = [
    ("parens", ".quib", nested_parens, 0, None),
    ("add-chain", ".quib", lambda n: repeat_to(n, "SAY 1", " ADD 1", "\n"), 0, None),
    ("mixed-chain", ".quib",
     lambda n: repeat_to(n, "MY NAME IS x SET TO 2\nSAY x", " ADD 3 MULTIPLIED BY x SUBTRACT 1", "\n"), 0, None),
    ("and-join", ".quib", lambda n: repeat_to(n, 'SAY "a"', ' AND "b"', "\n"), 0, None),
    ("join-of-names", ".quib",
     lambda n: repeat_to(n, 'MY NAME IS t SET TO "t"\nSAY t', " AND t AND 1", "\n"), 0, None),
    ("nested-sums", ".quib", nested_sums, 2, TOO_DEEP),
    ("nested-blocks", ".quib", nested_blocks, 0, None),
    ("lines", ".quib", lambda n: repeat_to(n, "", "SAY 1 ADD 2\n"), 0, None),
    ("declarations", ".quib", declarations, 0, None),
    ("long-literal", ".quib", lambda n: repeat_to(n, 'SAY "', "abcdefghij", '"\n'), 0, None),
    ("v2-join", ".qb", lambda n: repeat_to(n, 'let s: str = "a"', ' + "b"', "\nprint(s)\n"), 1, V2_CHAIN),
    ("v2-short-join", ".qb",
     lambda n: repeat_to(min(n, 60000), 'let s: str = "a"', ' + "b"', "\nprint(s)\n"), 0, None),
    ("v2-parens", ".qb", lambda n: "let x: int = " + "(" * (n // 2) + "1" + ")" * (n // 2) + "\n", 1,
     V2_NESTING),
    ("v2-lines", ".qb", lambda n: repeat_to(n, "let x: int = 1\n", "x = x + 2\n", "print(x)\n"), 0, None),
    ("v2-declarations", ".qb", v2_declarations, 0, None),
]


def syntax_args(suffix):
    return ["--syntax=1"] if suffix == ".quib" else []


def run_ir(quib, path, suffix, limit):
    """(exit status or None on timeout, stderr, seconds, peak KiB) of one IR run."""
    start = time.monotonic()
    with tempfile.TemporaryFile() as err:
        # posix_spawn: the child's peak memory is its own, not a copy of ours.
        actions = [(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
                   (os.POSIX_SPAWN_DUP2, err.fileno(), 2)]
        argv = [quib] + syntax_args(suffix) + ["IR", path]
        pid = os.posix_spawn(quib, argv, os.environ, file_actions=actions)
        status = None
        while True:
            done, raw, rusage = os.wait4(pid, os.WNOHANG)
            if done:
                status = os.waitstatus_to_exitcode(raw)
                break
            if time.monotonic() - start > limit:
                os.kill(pid, 9)
                _, _, rusage = os.wait4(pid, 0)
                break
            time.sleep(0.005)
        seconds = time.monotonic() - start
        err.seek(0)
        text = err.read().decode("utf-8", "replace")
    return status, text, seconds, rusage.ru_maxrss


def write_shape(folder, name, suffix, text):
    path = os.path.join(folder, name + suffix)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


def check(quib, limit):
    failures = 0
    with tempfile.TemporaryDirectory(prefix="quib_growth_") as folder:
        os.chdir(folder)  # IR writes its dump beside the working directory
        for name, suffix, make, want_status, want_err in SHAPES:
            path = write_shape(folder, name, suffix, make(MB))
            status, err, seconds, peak = run_ir(quib, path, suffix, limit)
            problem = None
            if status is None:
                problem = "still running after %d s" % limit
            elif status != want_status:
                problem = "exit status %d, wanted %d" % (status, want_status)
            elif want_err and want_err not in err:
                problem = "standard error lacks %r" % want_err
            print("%-16s %s (%.2f s, %d MiB)" % (name, problem or "ok", seconds, peak // 1024))
            if problem:
                print("  stderr: " + err.strip()[:300])
                failures += 1
    return 1 if failures else 0


def bench(quib, sizes, limit):
    print("IR of generated inputs: wall seconds / peak resident MiB")
    print("%-16s" % "shape" + "".join("%20s" % ("%d bytes" % s) for s in sizes))
    with tempfile.TemporaryDirectory(prefix="quib_growth_") as folder:
        os.chdir(folder)  # IR writes its dump beside the working directory
        for name, suffix, make, _, _ in SHAPES:
            row = "%-16s" % name
            for size in sizes:
                path = write_shape(folder, name, suffix, make(size))
                status, _, seconds, peak = run_ir(quib, path, suffix, limit)
                cell = "timeout" if status is None else "%.2f s / %d" % (seconds, peak // 1024)
                row += "%20s" % cell
            print(row, flush=True)
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quib", required=True)
    ap.add_argument("--check", action="store_true")
    ap.add_argument("--bench", action="store_true")
    ap.add_argument("--sizes", default="10000,100000,1000000")
    ap.add_argument("--limit", type=float, default=100, help="seconds before a run counts as runaway")
    args = ap.parse_args()
    quib = os.path.abspath(args.quib)
    if args.bench:
        return bench(quib, [int(s) for s in args.sizes.split(",")], args.limit)
    return check(quib, args.limit)


if __name__ == "__main__":
    sys.exit(main())
