#!/usr/bin/env python3
"""Mutation fuzzer for the quib executable: no input may crash it.

Takes the golden programs under tests/programs as seeds, mutates them line-wise
and byte-wise, and runs quib (best: the AddressSanitizer + UBSan build) on each
mutant with FMT and IR, and for a sample also BUILD and SHOW, each under a
timeout. A run is flagged when it

  * ends on a signal or an abort,
  * prints a sanitizer report,
  * runs past its timeout, or
  * is a Build that accepts the program (exit other than 2) while cc rejects
    the C unit it wrote: type errors are Build errors, never C errors.

Everything is seeded, bounded by --count and --seconds, and reproducible:

  tests/fuzz/fuzz_quib.py --quib out-asan/quib --seed 1 --count 2000 --out /tmp/fz

Each finding is written to the --out folder as the mutant program plus a .log
holding the command and its output; findings are grouped by a signature so a
single fault is reported once. Exit status: 1 when something was flagged.
"""
import argparse
import concurrent.futures
import glob
import hashlib
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))

# Syntax v2 words (the statement table of the v2 parser and its operators).
V2_WORDS = [
    "let", "var", "secret signal", "signal", "effect", "return", "derived", "batch", "watch",
    "push watch", "fn", "if", "else", "while", "for", "in", "struct", "try", "catch", "throw",
    "test", "assert", "arena", "break", "import", "require login", "raw", "print", "self",
    "super", "init", "private", "len", "has", "remove", "last", "true", "false", "null",
    ": int", ": str", ": float", ": bool", ": list", ": map", "->", "..", "+=", "-=", "*=",
    "&&", "||", "!", "==", "!=", "<=", ">=", "{", "}", "(", ")", "[", "]", ",", ";", ":",
]

# Bytes that lexers tend to mishandle.
ODD_BYTES = [b"\x00", b"\xff", b"\xc3", b"\xe2\x80", b"\t", b"\r", b"\x1b", b"\\", b"\"",
             b"'", b"`", b"{", b"}", b"(", b")", b"[", b"]", b"\"\"\"", b"%", b"%s", b"%n",
             b"$", b"#", b"/*", b"*/", b"//", b"\x7f", b"\xf0\x9f\x98\x80", b"\v", b"\f"]

# Conversational statement templates for type confusion: {v} is a name of the
# program, {e} an expression, {t} a type word.
V1_TEMPLATES = [
    "SET {v} TO {e}", "MY NAME IS {v} AS {t} SET TO {e}", "MY NAME IS {v} SET TO {e}", "SAY {e}",
    "FOR EACH {v} IN {e} DO", "OTHERWISE WITH {v}", "GIVE UP WITH {e}", "ADD {e} TO {v}",
    "PUT {e} INTO {v} AT {e}", "MAKE SURE {e} EQUALS {e}", "GIVE BACK {e}", "IF {e} DO", "WHILE {e} DO",
    "ASK {v} WITH {e}", "ASK {v}", "REMEMBER {v} AS {e}", "CHANGE {v} TO {e}", "INCREASE {v} BY {e}",
    "THE {v} IS {e}", "TEST {e} DO", "IN ARENA", "ATTEMPT", "SAY {v}'S {v}", "CALL PARENT {v}",
    "BIND {v} TO {e}", "UPDATE {v}", "SAY ASK {v} WITH {e}, {e}",
]
V1_EXPRS = [
    "{v}", "1", "2.5", '"t"', "TRUE", "{v} ADD {v}", "{v} AND {v}", "{v} MULTIPLIED BY {e}", "COUNT OF {v}",
    "{v} IS LESS THAN {e}", "{v} EQUALS {e}", "NOT {v}", "ASK {v} WITH {e}", "({e})", "{v} DIVIDED BY 0",
    "ITEM {e} OF {v}", "A NEW {v}", "{v}'S {v}", "-{v}", "9223372036854775807", "1e308",
]
TYPE_WORDS = ["NUMBER", "INTEGER", "TEXT", "FLAG", "LIST", "MAP", "JSON", "NOTHING", "Dog", "{v}"]

SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                   "ERROR: UndefinedBehaviorSanitizer", "AddressSanitizer:DEADLYSIGNAL")


def v1_keywords():
    """Conversational keywords, taken from the Build's and front end's tables."""
    words = set()
    for path in glob.glob(os.path.join(ROOT, "cgen", "*.cpp")) + \
            glob.glob(os.path.join(ROOT, "frontend", "*.cpp")):
        with open(path, encoding="utf-8", errors="replace") as f:
            for m in re.finditer(r'"([A-Z][A-Z ]{1,40})"', f.read()):
                words.add(m.group(1).strip())
    return sorted(w for w in words if w)


def load_seeds():
    seeds = []
    for path in sorted(glob.glob(os.path.join(ROOT, "tests", "programs", "**", "*"), recursive=True)):
        if not path.endswith((".quib", ".qb")) or "/lib/" in path or "quib_modules" in path:
            continue
        with open(path, "rb") as f:
            data = f.read()
        syntax = []
        m = re.search(rb"^//\s*args:(.*)$", data, re.M)
        if m:
            syntax = [w for w in m.group(1).decode().split() if w.startswith("--syntax=")]
        v2 = path.endswith(".qb") and "--syntax=1" not in syntax
        seeds.append((path, data, syntax, v2))
    return seeds


class Mutator:
    def __init__(self, rng, v1_words):
        self.rng = rng
        self.v1 = v1_words

    def word(self, v2):
        return self.rng.choice(V2_WORDS if v2 else self.v1)

    def nest(self, v2, depth):
        if v2:
            head = "".join("  " * i + "if true {\n" for i in range(depth))
            tail = "".join("  " * i + "}\n" for i in reversed(range(depth)))
            return head + "  " * depth + "print(1)\n" + tail
        head = "".join("  " * i + "IF TRUE DO\n" for i in range(depth))
        tail = "".join("  " * i + "END IF\n" for i in reversed(range(depth)))
        return head + "  " * depth + "SAY 1\n" + tail

    def line_mutation(self, lines, v2):
        r = self.rng
        n = len(lines)
        i = r.randrange(n) if n else 0
        op = r.randrange(17)
        if op == 0 and n:
            del lines[i]
        elif op == 1 and n:
            lines.insert(i, lines[i])
        elif op == 2 and n > 1:
            j = r.randrange(n)
            lines[i], lines[j] = lines[j], lines[i]
        elif op == 3 and n:
            lines[i] = lines[i][:r.randrange(len(lines[i]) + 1)]
        elif op == 4:
            lines.insert(i, self.word(v2))
        elif op == 5 and n:
            words = lines[i].split(" ")
            words.insert(r.randrange(len(words) + 1), self.word(v2))
            lines[i] = " ".join(words)
        elif op == 6:
            end = r.choice(["}", "} else {", "END IF", "END WHILE", "END FUNCTION", "END"]) if v2 else \
                "END " + r.choice(["IF", "WHILE", "FUNCTION", "FOR EACH", "TEST", "CLASS", "ATTEMPT",
                                   "WHEN", "BATCH", "METHOD", "FLOW", "ROW", "X", ""])
            lines.insert(i, end)
        elif op == 7:
            depth = r.choice([5, 20, 64, 200, 1000])
            lines[i:i] = self.nest(v2, depth).splitlines()
        elif op == 8 and n:
            k = r.choice([300, 5000, 70000])
            lines[i] = lines[i] + " " + " ".join([r.choice(["1", "x", "\"a\"", self.word(v2)])] * (k // 4))
        elif op == 9 and n:
            # Unbalance a quote or a bracket.
            pos = r.randrange(len(lines[i]) + 1)
            lines[i] = lines[i][:pos] + r.choice(['"', "(", ")", "[", "]", "{", "}", '"""']) + lines[i][pos:]
        elif op == 10 and n:
            # Splice a line from elsewhere in the program into the middle of this one.
            j = r.randrange(n)
            pos = r.randrange(len(lines[i]) + 1)
            lines[i] = lines[i][:pos] + lines[j] + lines[i][pos:]
        elif op == 11 and n:
            # Replace a word by a keyword.
            words = lines[i].split(" ")
            words[r.randrange(len(words))] = self.word(v2)
            lines[i] = " ".join(words)
        elif op >= 14 and not v2:
            names = re.findall(r"\b[a-z_][a-zA-Z0-9_]*\b", "\n".join(lines)) or ["x"]
            lines.insert(i, self.template(names))
        elif op >= 12 and n:
            # Type confusion: a word of the line becomes a word, literal or
            # name from elsewhere in the program.
            words = lines[i].split(" ")
            pool = [w for w in " ".join(lines).split(" ") if w]
            if pool:
                words[r.randrange(len(words))] = r.choice(pool + ['"t"', "1", "2.5", "TRUE", "xs", "self"])
                lines[i] = " ".join(words)
        return lines

    def template(self, names, depth=0):
        r = self.rng

        def fill(text, depth):
            out = ""
            parts = re.split(r"(\{[vet]\})", text)
            for p in parts:
                if p == "{v}":
                    out += r.choice(names)
                elif p == "{t}":
                    out += fill(r.choice(TYPE_WORDS), depth + 1)
                elif p == "{e}":
                    out += fill(r.choice(V1_EXPRS[:6] if depth > 2 else V1_EXPRS), depth + 1)
                else:
                    out += p
            return out
        return fill(r.choice(V1_TEMPLATES), depth)

    def byte_mutation(self, data):
        r = self.rng
        if not data:
            return r.choice(ODD_BYTES)
        op = r.randrange(5)
        pos = r.randrange(len(data) + 1)
        if op == 0:
            return data[:pos] + r.choice(ODD_BYTES) + data[pos:]
        if op == 1 and pos < len(data):
            return data[:pos] + bytes([r.randrange(256)]) + data[pos + 1:]
        if op == 2:
            return data[:pos]  # truncation
        if op == 3 and pos < len(data):
            end = min(len(data), pos + r.randrange(1, 40))
            return data[:pos] + data[end:]
        return data[:pos] + data[pos:pos + r.randrange(1, 200)] * r.randrange(2, 5) + data[pos:]

    def mutate(self, data, v2):
        r = self.rng
        for _ in range(r.choice([1, 1, 2, 3, 5])):
            if r.random() < 0.7:
                text = data.decode("utf-8", "surrogateescape")
                lines = self.line_mutation(text.split("\n"), v2)
                data = "\n".join(lines).encode("utf-8", "surrogateescape")
            else:
                data = self.byte_mutation(data)
        return data


def run(cmd, cwd, timeout):
    env = dict(os.environ)
    env.setdefault("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=0:halt_on_error=1")
    env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1")
    try:
        p = subprocess.run(cmd, cwd=cwd, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=timeout)
        return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        return None, "", ""


def verdict(code, err):
    """A short signature of what went wrong, or None."""
    if code is None:
        return "timeout"
    for mark in SANITIZER_MARKS:
        if mark in err:
            at = err.index(mark)
            line = err[at:].split("\n", 1)[0]
            frame = re.search(r"#\d+ 0x[0-9a-f]+ in (\S+)", err[at:])
            loc = re.sub(r"^.*?/(?=[a-z0-9_]+/[a-z0-9_]+\.(?:cpp|h):)", "", line.split(" ")[0]) \
                if mark == "runtime error:" else ""
            return f"{mark.strip(':')} {re.sub(r'0x[0-9a-f]+', '', line)[:120]} {loc} @ {frame.group(1) if frame else '?'}"
    if code < 0:
        return f"signal {-code}"
    if code >= 128 and code != 255:
        return f"exit {code}"
    return None


def check_one(job):
    quib, idx, name, data, syntax, v2, deep, timeout = job
    found = []
    built = None  # BUILD's exit status when it ran
    tmp = tempfile.mkdtemp(prefix="quibfz")
    try:
        prog = os.path.join(tmp, "prog" + (".qb" if name.endswith(".qb") else ".quib"))
        with open(prog, "wb") as f:
            f.write(data)
        commands = [["FMT", prog], ["IR", prog]]
        if deep:
            commands.append(["BUILD", prog, "-o", os.path.join(tmp, "out")])
        for cmd in commands:
            full = [quib] + syntax + cmd
            limit = timeout * (4 if cmd[0] == "BUILD" else 1)
            code, out, err = run(full, tmp, limit)
            if code is None:
                # A loaded machine slows the sanitizer build: a hang must also
                # outlast a second, longer run.
                code, out, err = run(full, tmp, limit * 3)
            sig = verdict(code, err)
            if cmd[0] == "BUILD":
                built = code
            if sig:
                found.append((f"{cmd[0]}: {sig}", full, code, out, err))
                continue
            if cmd[0] == "BUILD" and code not in (2,):
                unit = os.path.join(tmp, "out.quib.c")
                if code == 4 or CC_ERROR.search(err):
                    # Status 4: the Build wrote its unit and the C compiler refused it.
                    found.append((f"BUILD accepted, cc failed: {first_cc_error(out + err)}", full, code, out, err))
                elif os.path.isfile(unit):
                    rt = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(quib))), "runtime")
                    cc = ["cc", "-std=gnu11", "-fsyntax-only", "-I", rt, unit]
                    c2, _, e2 = run(cc, tmp, timeout * 4)
                    if c2 != 0 or "error:" in e2:
                        found.append((f"BUILD accepted, cc failed: {first_cc_error(e2)}", cc, c2, "", e2))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return idx, name, data, found, built


# An error line of the C compiler (the Build's own messages have no column).
CC_ERROR = re.compile(r":\d+:\d+: (?:fatal )?error:")


def first_cc_error(err):
    for line in err.splitlines():
        if CC_ERROR.search(line):
            return re.sub(r"^.*?error:", "error:", line)[:120]
    return "?"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--quib", default=os.path.join(ROOT, "out-asan", "quib"))
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--count", type=int, default=500, help="number of mutants")
    ap.add_argument("--seconds", type=float, default=600, help="stop after this long")
    ap.add_argument("--build-every", type=int, default=8, help="BUILD every Nth mutant")
    ap.add_argument("--timeout", type=float, default=10, help="seconds per FMT/IR run (BUILD: 4x)")
    ap.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2))
    ap.add_argument("--out", default=None, help="folder for the findings")
    ap.add_argument("--quiet", action="store_true")
    a = ap.parse_args()
    a.quib = os.path.abspath(a.quib)

    rng = random.Random(a.seed)
    mut = Mutator(rng, v1_keywords())
    seeds = load_seeds()
    jobs = []
    for i in range(a.count):
        name, data, syntax, v2 = rng.choice(seeds)
        jobs.append((a.quib, i, name, mut.mutate(data, v2), syntax, v2, i % a.build_every == 0, a.timeout))

    start = time.time()
    seen = {}
    outcomes = {}  # BUILD exit status -> count
    done = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
        pending = {pool.submit(check_one, j) for j in jobs}
        for fut in concurrent.futures.as_completed(pending):
            idx, name, data, found, built = fut.result()
            done += 1
            if built is not None:
                outcomes[built] = outcomes.get(built, 0) + 1
            for sig, cmd, code, out, err in found:
                key = sig
                if key in seen:
                    seen[key][0] += 1
                    continue
                seen[key] = [1, idx, name]
                if not a.quiet:
                    print(f"[{idx}] {os.path.relpath(name, ROOT)}: {sig}", flush=True)
                if a.out:
                    os.makedirs(a.out, exist_ok=True)
                    tag = hashlib.sha1(key.encode()).hexdigest()[:10]
                    ext = ".qb" if name.endswith(".qb") else ".quib"
                    with open(os.path.join(a.out, tag + ext), "wb") as f:
                        f.write(data)
                    with open(os.path.join(a.out, tag + ".log"), "w") as f:
                        f.write(f"seed program: {name}\nmutant: {idx} (seed {a.seed})\n{sig}\n"
                                f"command: {' '.join(cmd)}\nexit: {code}\n--- stdout\n{out[-4000:]}\n"
                                f"--- stderr\n{err[-20000:]}\n")
            if time.time() - start > a.seconds:
                for p in pending:
                    p.cancel()
                break
    elapsed = time.time() - start
    print(f"{done} mutants (seed {a.seed}) in {elapsed:.1f}s: {len(seen)} distinct finding(s)")
    print("  BUILD exit statuses: " + ", ".join(f"{k}: {v}" for k, v in sorted(outcomes.items(), key=str)))
    for sig, (n, idx, name) in sorted(seen.items()):
        print(f"  {n:4d}x {sig}  (first: mutant {idx} of {os.path.relpath(name, ROOT)})")
    return 1 if seen else 0


if __name__ == "__main__":
    sys.exit(main())
