#!/usr/bin/env python3
"""FMT keeps the program: every conversational program of tests/programs,
examples/ and the guides (their ```quib blocks), and a set of unusual
literals, is formatted by the real quib, and the text FMT writes must read
back to the same program.

For each program FMT either writes a text (status 0) or refuses it (status
1, one line naming the line it cannot keep). A written text must:
  - give the same IR summary (line numbers aside: FMT may move lines) when
    the Build takes the program (FMT's canonical keywords and closing lines
    may mend a program it refuses);
  - for the guides' programs and the literals, print the same and end with
    the same status under SHOW (the golden programs do this in
    run_program.py already);
  - be a fixed point: FMT of it changes nothing.

  fmt_roundtrip.py --quib QUIB [-j N]
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from doc_snippets import fences  # noqa: E402
from run_program import read_directives  # noqa: E402

# The unusual literals and spellings FMT once rewrote into other programs.
LITERALS = [
    "SAY 'it's fine'",
    'SAY "He said "hi" to me"',
    "SAY +5",
    "SAY +2.5 ADD 1",
    'SAY "a" // greet',
    "SAY 'say \"hi\"'",
    'SAY "tab\\there"   ADD   "!"',
    "SAY 'a\\'b'",
    "SAY Hello  there",
    "SAY 'plain'  AND  \"x\"",
    'MY NAME IS x SET TO 1\nset x to x add 1\nSAY x',
    'MY NAME IS n SET TO 4\nSAY "n: "   AND n   EQUALS 4',
    'MY NAME IS name SET TO "Bo"\nSAY "did we GET it: " AND name IS NOT "Ada"',
    "SAY \"100%\"  AND 'done'",
    'SAY "C:\\\\path"',
    "SAY -5 ADD  -.5",
    "SAY 'it''s'",
]

LINE = re.compile(r"\bline[= ]\d+")


def run(cmd, cwd, timeout=120):
    p = subprocess.run(cmd, cwd=cwd, capture_output=True, text=True, errors="replace", timeout=timeout)
    return p.returncode, p.stdout, p.stderr


def ir(quib, path, cwd):
    """What IR says of a program, line numbers and the file's name aside."""
    code, out, err = run([quib, "--syntax=1", "IR", path], cwd)
    text = out if code == 0 else "\n".join(l for l in err.splitlines() if "error" in l.lower())
    text = text.replace(os.path.basename(path), "PROGRAM")
    return code, LINE.sub("line N", text)


def show(quib, path, cwd):
    code, out, _ = run([quib, "--syntax=1", "SHOW", path], cwd)
    return code, out


def check(quib, name, source, folder, compare_output):
    """None when FMT keeps the program, else what differs."""
    tmp = tempfile.mkdtemp(prefix="quib_fmt_rt_")
    try:
        # Beside the original, so that its imports resolve the same way.
        where = folder or tmp
        orig = os.path.join(where, ".fmt_rt_orig_%d.quib" % os.getpid())
        fmtd = os.path.join(where, ".fmt_rt_new_%d.quib" % os.getpid())
        if folder:
            orig = os.path.join(where, ".fmt_rt_o_%s_%d.quib" % (abs(hash(name)), os.getpid()))
            fmtd = os.path.join(where, ".fmt_rt_n_%s_%d.quib" % (abs(hash(name)), os.getpid()))
        with open(orig, "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write(source)
        code, formatted, err = run([quib, "--syntax=1", "FMT", orig], tmp)
        if code == 1 and err.count("\n") == 1 and "line" in err:
            return None  # refused, naming the line it cannot keep
        if code != 0:
            return "%s: FMT status %d\n%s" % (name, code, err)
        with open(fmtd, "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write(formatted)
        code2, again, _ = run([quib, "--syntax=1", "FMT", fmtd], tmp)
        if code2 != 0 or again != formatted:
            return "%s: FMT of FMT's text changes it again" % name
        a, b = ir(quib, orig, tmp), ir(quib, fmtd, tmp)
        # A program the Build refuses may be mended by FMT's canonical
        # spellings (FUNCTION becomes THIS IS FUNCTION, an open block gets
        # its END line): only a program that builds must stay the same.
        if a[0] == 0 and a != b:
            return "%s: IR differs after FMT\n--- before\n%s\n--- after\n%s\n--- FMT wrote\n%s" % (
                name, a[1], b[1], formatted)
        if compare_output:
            a, b = show(quib, orig, tmp), show(quib, fmtd, tmp)
            if a != b:
                return "%s: SHOW differs after FMT (status %d, %d)\n--- before\n%s--- after\n%s--- FMT wrote\n%s" % (
                    name, a[0], b[0], a[1], b[1], formatted)
        return None
    finally:
        for p in (locals().get("orig"), locals().get("fmtd")):
            if p and folder and os.path.exists(p):
                os.remove(p)
        shutil.rmtree(tmp, ignore_errors=True)


def conversational_goldens():
    out = []
    root = os.path.join(HERE, "programs")
    for dirpath, dirnames, files in os.walk(root):
        dirnames[:] = sorted(n for n in dirnames if n not in ("quib_modules", "lib"))
        for f in sorted(files):
            if not f.endswith(".quib") or f.startswith("."):
                continue
            path = os.path.join(dirpath, f)
            args = " ".join(v for k, v in read_directives(path) if k == "args")
            if "input" in os.path.relpath(path, root).split(os.sep) or "--syntax=1" in args:
                out.append(path)
    return out


def jobs():
    """(name, source, folder or None, compare output) of every program."""
    for path in conversational_goldens():
        with open(path, encoding="utf-8", errors="surrogateescape") as f:
            yield os.path.relpath(path, ROOT), f.read(), os.path.dirname(path), False
    for dirpath, _, files in os.walk(os.path.join(ROOT, "examples")):
        for f in sorted(files):
            if f.endswith(".quib"):
                path = os.path.join(dirpath, f)
                with open(path, encoding="utf-8") as fh:
                    yield os.path.relpath(path, ROOT), fh.read(), dirpath, False
    for guide in ("CONVERSATIONAL.md", "SYNTAX_V2.md", "BUILD_MODE.md", "PLAY_MODE.md"):
        path = os.path.join(ROOT, "docs", guide)
        for info, line, lines in fences(path):
            if info == "quib" and not (lines and lines[0].startswith("// file: ")):
                yield "docs/%s:%d" % (guide, line), "\n".join(lines) + "\n", None, True
    for i, text in enumerate(LITERALS):
        yield "literal %d: %s" % (i + 1, text.splitlines()[-1]), text + "\n", None, True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quib", required=True)
    ap.add_argument("-j", type=int, default=2)
    a = ap.parse_args()
    quib = os.path.abspath(a.quib)
    todo = list(jobs())
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, a.j)) as pool:
        problems = [p for p in pool.map(lambda j: check(quib, *j), todo) if p]
    for p in problems:
        print(p)
    print("%d programs formatted, %d changed what they say" % (len(todo), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
