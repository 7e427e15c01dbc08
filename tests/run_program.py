#!/usr/bin/env python3
"""Runs one golden program through the real quib executable.

A program carries its expectations in `//` comment lines:

  // args: BUILD {file}        quib's arguments; {file} is the program's
                               absolute path, {dir} its folder, {tmp} a fresh
                               scratch folder (also the working directory).
                               Without {file} the path is appended. Default: SHOW.
  // expect: text              one line of standard output, in order. Standard
                               output must equal these lines exactly (no
                               lines: no output), unless `// stdout: any`.
  // expect exit: N            exit status (default 0)
  // expect stderr: text       standard error holds this text (in order)
  // stdin: text               one line of standard input
  // env: NAME=value           an environment variable for the run
  // fmt: skip                 leave the program out of the FMT round trip

A conversational program (its args hold --syntax=1) must also format to a
fixed point: FMT of FMT's output gives the same text.
"""
import argparse
import os
import subprocess
import sys
import tempfile

DIRECTIVES = ("args", "expect", "expect exit", "expect stderr", "stdin", "env",
              "stdout", "fmt", "timeout")


def read_directives(path):
    found = []
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        for raw in f:
            line = raw.rstrip("\n").rstrip("\r").lstrip()
            if not line.startswith("//"):
                continue
            body = line[2:].lstrip()
            for key in sorted(DIRECTIVES, key=len, reverse=True):
                if body.startswith(key + ":"):
                    value = body[len(key) + 1:]
                    found.append((key, value[1:] if value.startswith(" ") else value))
                    break
    return found


def run(cmd, cwd, env, stdin, timeout):
    p = subprocess.run(cmd, cwd=cwd, env=env, input=stdin, capture_output=True,
                       timeout=timeout)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quib", required=True)
    ap.add_argument("program")
    a = ap.parse_args()
    prog = os.path.abspath(a.program)
    d = read_directives(prog)
    get = lambda k: [v for key, v in d if key == k]

    with tempfile.TemporaryDirectory(prefix="quib_prog_") as tmp:
        def subst(word):
            return word.replace("{file}", prog).replace("{dir}", os.path.dirname(prog)).replace("{tmp}", tmp)
        args = (get("args") or ["SHOW"])[-1].split()
        args = [subst(w) for w in args]
        if not any("{file}" in w for w in (get("args") or ["SHOW"])[-1].split()):
            args.append(prog)
        env = dict(os.environ)
        for e in get("env"):
            k, _, v = e.partition("=")
            env[k] = subst(v)
        stdin = "".join(s + "\n" for s in get("stdin")).encode()
        timeout = float((get("timeout") or ["60"])[-1])
        code, out, err = run([a.quib] + args, tmp, env, stdin, timeout)

        problems = []
        want_code = int((get("expect exit") or ["0"])[-1])
        if code != want_code:
            problems.append(f"exit status {code}, expected {want_code}")
        if (get("stdout") or [""])[-1] != "any":
            want_out = "".join(s + "\n" for s in get("expect"))
            if out != want_out:
                problems.append("standard output differs:\n--- expected\n" + want_out +
                                "--- got\n" + out + "---")
        pos = 0
        for s in get("expect stderr"):
            at = err.find(s, pos)
            if at < 0:
                problems.append(f"standard error lacks: {s!r}")
            else:
                pos = at + len(s)

        conversational = any("--syntax=1" in w for w in args)
        if conversational and (get("fmt") or [""])[-1] != "skip":
            c1, f1, e1 = run([a.quib, "--syntax=1", "FMT", prog], tmp, env, b"", timeout)
            once = os.path.join(tmp, "fmt_once.quib")
            with open(once, "w", encoding="utf-8") as f:
                f.write(f1)
            c2, f2, e2 = run([a.quib, "--syntax=1", "FMT", once], tmp, env, b"", timeout)
            if c1 != 0 or c2 != 0:
                problems.append(f"FMT failed ({c1}, {c2}): {e1}{e2}")
            elif f1 != f2:
                problems.append("FMT is not idempotent:\n--- once\n" + f1 + "--- twice\n" + f2 + "---")

        if problems:
            print(f"FAIL {a.program}")
            print("command:", " ".join([a.quib] + args))
            for p in problems:
                print(p)
            if err:
                print("--- stderr\n" + err)
            return 1
        print(f"ok {a.program}")
        return 0


if __name__ == "__main__":
    sys.exit(main())
