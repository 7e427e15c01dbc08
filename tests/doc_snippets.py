#!/usr/bin/env python3
"""Runs every program of the language guides through the real quib and
checks what it prints, so a guide cannot drift from the toolchain.

A guide's fenced blocks, by their info string:

  ```qb     a syntax v2 program
  ```quib   a conversational program
  ```text   what the program before it prints (the next block after it)

A program block whose first line is `// file: PATH` is not run: it is written
to PATH beside every later program of the same guide (a file they import).
Every other program block must be followed by a text block.

A text block is a terminal transcript. Without a `$` line it is what
`quib SHOW <name>` prints (`quib --syntax=1 SHOW <name>` for a conversational
program). Otherwise each `$` line is a command, run in order in the
program's own scratch folder, followed by what that command prints:

  $ quib TEST area.qb               quib with these arguments
  $ ./area                          a program a command before built
  $ quib TEST broken.qb   # exit status 1
  $ QUIB_SCREEN_DUMP=1 quib SHOW screen.quib   with that environment variable set

The program is saved under the first `.qb` / `.quib` name that a quib
command names (`snippet.qb` / `snippet.quib` when there is none). A command's status
must be 0 unless its line ends in `# exit status N`. Its standard output must
be exactly the transcript lines that follow it, but for the lines that end in
`# standard error`: each of those (without the mark) must be part of a line of
standard error, in order (so a transcript shows error messages, and may leave
out the progress lines quib writes there). A line written to the other
stream than the transcript says fails.

Any other info string is refused: every block of a guide is checked.

  doc_snippets.py --quib QUIB [-j N] GUIDE.md...
"""
import argparse
import concurrent.futures
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

PROGRAM_KINDS = {"qb": "snippet.qb", "quib": "snippet.quib"}
FILE_LINE = re.compile(r"^// file: (\S+)\s*$")
STATUS = re.compile(r"\s+#\s*exit status (\d+)\s*$")
ON_STDERR = re.compile(r"\s+#\s*standard error\s*$")
ENV_WORD = re.compile(r"^([A-Z][A-Z0-9_]*)=(.*)$")


class Snippet:
    def __init__(self, guide, line, kind, source, files):
        self.guide, self.line, self.kind, self.source = guide, line, kind, source
        self.files = dict(files)  # the guide's file blocks written before it
        self.commands = []  # (argv words, expected status, expected lines)

    def where(self):
        return "%s:%d" % (self.guide, self.line)


def fences(path):
    """(info string, line of the opening fence, lines) of every fenced block."""
    blocks, cur = [], None
    with open(path, encoding="utf-8") as f:
        for n, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if cur is None:
                if line.startswith("```"):
                    cur = (line[3:].strip(), n, [])
            elif line.startswith("```"):
                blocks.append(cur)
                cur = None
            else:
                cur[2].append(line)
    if cur is not None:
        raise SystemExit("%s:%d: the block is never closed" % (path, cur[1]))
    return blocks


def transcript(snippet, lines):
    """The commands of a text block; a block without `$` lines is SHOW's."""
    if not lines or not lines[0].startswith("$ "):
        syntax = ["--syntax=1"] if snippet.kind == "quib" else []
        return [(["quib"] + syntax + ["SHOW", PROGRAM_KINDS[snippet.kind]], 0, lines)]
    commands = []
    for line in lines:
        if line.startswith("$ "):
            cmd, status = line[2:], 0
            m = STATUS.search(cmd)
            if m:
                cmd, status = cmd[:m.start()], int(m.group(1))
            commands.append((shlex.split(cmd), status, []))
        else:
            commands[-1][2].append(line)
    return commands


def split_env(words):
    """The NAME=value words before a command, and the command's words."""
    env = {}
    while words and ENV_WORD.match(words[0]):
        m = ENV_WORD.match(words[0])
        env[m.group(1)] = m.group(2)
        words = words[1:]
    return env, words


def program_name(snippet):
    for cmd, _, _ in snippet.commands:
        words = split_env(cmd)[1]
        if words and words[0] == "quib":
            for w in words[1:]:
                if w.endswith((".qb", ".quib")):
                    return w
    return PROGRAM_KINDS[snippet.kind]


def collect(guide):
    """The guide's programs with their transcripts; problems found on the way."""
    snippets, problems, files = [], [], {}
    blocks = fences(guide)
    i = 0
    while i < len(blocks):
        info, line, lines = blocks[i]
        i += 1
        if info == "text":
            problems.append("%s:%d: a text block that follows no program" % (guide, line))
            continue
        if info not in PROGRAM_KINDS:
            problems.append("%s:%d: a ```%s block is not checked — use qb, quib or text" % (guide, line, info))
            continue
        m = FILE_LINE.match(lines[0]) if lines else None
        if m:
            files[m.group(1)] = "\n".join(lines) + "\n"
            continue
        s = Snippet(guide, line, info, "\n".join(lines) + "\n", files)
        if i >= len(blocks) or blocks[i][0] != "text":
            problems.append("%s:%d: a program without a text block of what it prints" % (guide, line))
            continue
        s.commands = transcript(s, blocks[i][2])
        i += 1
        snippets.append(s)
    return snippets, problems


def compare(expected, out, err):
    """None when the transcript matches, else what differs."""
    out_lines, err_lines = out.splitlines(), err.splitlines()
    p = q = 0
    for want in expected:
        m = ON_STDERR.search(want)
        if m:
            want = want[:m.start()]
            hit = next((k for k in range(q, len(err_lines)) if want in err_lines[k]), None)
            if hit is None:
                return "no line %r on standard error" % want
            q = hit + 1
            continue
        if p < len(out_lines) and out_lines[p] == want:
            p += 1
            continue
        return "no line %r on standard output (%s)" % (
            want, "standard error holds it" if any(want in e for e in err_lines[q:]) else
            "it goes on with %r" % out_lines[p] if p < len(out_lines) else "it has ended")
    if p < len(out_lines):
        return "standard output goes on with %r" % out_lines[p]
    return None


def run(snippet, quib):
    tmp = tempfile.mkdtemp(prefix="quib_doc_")
    try:
        for rel, text in list(snippet.files.items()) + [(program_name(snippet), snippet.source)]:
            path = os.path.join(tmp, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        env = {k: v for k, v in os.environ.items() if k not in ("QUIB_SHOW_VM", "QUIB_V2_DUMP")}
        for cmd, status, expected in snippet.commands:
            extra, words = split_env(cmd)
            if not words:
                return "%s: a command line without a command" % snippet.where()
            if words[0] == "quib":
                argv = [quib] + words[1:]
            elif words[0].startswith("./"):
                argv = [os.path.join(tmp, words[0][2:])] + words[1:]
            else:
                return "%s: only quib and ./program commands run, not %r" % (snippet.where(), words[0])
            shown = " ".join(cmd)
            try:
                p = subprocess.run(argv, cwd=tmp, env=dict(env, **extra), capture_output=True, text=True,
                                   errors="replace", timeout=120)
            except (OSError, subprocess.TimeoutExpired) as e:
                return "%s: `%s`: %s" % (snippet.where(), shown, e)
            problem = None
            if p.returncode != status:
                problem = "exit status %d, wanted %d" % (p.returncode, status)
            else:
                problem = compare(expected, p.stdout, p.stderr)
            if problem:
                return "%s: `%s`: %s\n--- expected\n%s\n--- standard output\n%s--- standard error\n%s" % (
                    snippet.where(), shown, problem, "\n".join(expected), p.stdout, p.stderr)
        return None
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quib", required=True)
    ap.add_argument("-j", type=int, default=min(4, os.cpu_count() or 1))
    ap.add_argument("guides", nargs="+")
    a = ap.parse_args()
    quib = os.path.abspath(a.quib)
    snippets, problems = [], []
    for g in a.guides:
        s, p = collect(g)
        snippets += s
        problems += p
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, a.j)) as pool:
        for problem in pool.map(lambda s: run(s, quib), snippets):
            if problem:
                problems.append(problem)
    for p in problems:
        print(p)
    print("%d programs checked, %d problems" % (len(snippets), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
