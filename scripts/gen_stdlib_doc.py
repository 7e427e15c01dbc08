#!/usr/bin/env python3
"""Writes docs/STDLIB.md from the standard library's own files.

    scripts/gen_stdlib_doc.py          rewrite docs/STDLIB.md
    scripts/gen_stdlib_doc.py --check  exit 1 when docs/STDLIB.md is out of date

Each module's leading comment block describes the module; the comment lines
just above a `fn` describe that function: what it gives back, and what it
gives back when it cannot do its work. A function without such a comment is
an error, so the reference never has a silent entry.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STDLIB = os.path.join(ROOT, "stdlib")
DOC = os.path.join(ROOT, "docs", "STDLIB.md")
FN = re.compile(r"^fn\s+(\w+)\s*\((.*)\)\s*(?:->\s*(\w+))?\s*\{")
# The type words of syntax v2 and their names in the conversational syntax.
TYPES = [("str", "TEXT"), ("float", "NUMBER"), ("int", "INTEGER"), ("bool", "FLAG"), ("json", "JSON"),
         ("list", "LIST"), ("map", "MAP"), ("Db", "DATABASE"), ("Pg", "PGCONN"), ("Server", "SERVER"),
         ("Request", "REQUEST")]


def comment_text(lines):
    return " ".join(l.strip()[2:].strip() for l in lines).strip()


def read_module(path):
    """(module comment paragraphs, [(signature, description)])."""
    lines = open(path, encoding="utf-8").read().split("\n")
    head, i = [], 0
    while i < len(lines) and lines[i].strip().startswith("//"):
        head.append(lines[i])
        i += 1
    functions, pending, problems = [], [], []
    for n, line in enumerate(lines[i:], start=i + 1):
        t = line.strip()
        if t.startswith("//"):
            pending.append(line)
            continue
        m = FN.match(t)
        if m:
            name, params, result = m.group(1), m.group(2).strip(), m.group(3)
            signature = f"{name}({params})" + (f" -> {result}" if result else "")
            if not pending:
                problems.append(f"{os.path.basename(path)}:{n}: fn {name} has no comment above it")
            functions.append((signature, comment_text(pending)))
        pending = []
    return comment_text(head), functions, problems


def render():
    modules = sorted(f[:-3] for f in os.listdir(STDLIB) if f.endswith(".qb"))
    out, problems = [], []
    out.append("# Standard library\n")
    out.append("<!-- Generated from stdlib/ by scripts/gen_stdlib_doc.py: edit the comments there and run it;"
               " a test fails when this file is out of date. -->\n")
    out.append("The standard library is the folder `stdlib/` beside `quib` (or the folder `QUIB_STDLIB` "
               "names). A program takes a module with `import std/<module>` in syntax v2, or "
               "`IMPORT std/<module>` in the conversational syntax, and calls its functions like its own "
               "(`jsonLen(doc)`; `ASK jsonLen WITH doc`).\n")
    out.append("Types are written as in syntax v2; in the conversational syntax they are " +
               ", ".join(f"`{v2}` {v1}" for v2, v1 in TYPES) + ".\n")
    out.append("| module | functions |\n|---|---|")
    parsed = {}
    for m in modules:
        head, functions, found = read_module(os.path.join(STDLIB, m + ".qb"))
        problems += found
        parsed[m] = (head, functions)
        names = ", ".join(f"`{sig.split('(')[0]}`" for sig, _ in functions)
        out.append(f"| [std/{m}](#std{m}) | {names} |")
    out.append("")
    for m in modules:
        head, functions = parsed[m]
        out.append(f"## std/{m}\n")
        if head:
            out.append(head + "\n")
        for sig, text in functions:
            out.append(f"### `{sig}`\n")
            out.append(text + "\n")
    return "\n".join(out).rstrip("\n") + "\n", problems


def main():
    text, problems = render()
    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        return 1
    if "--check" in sys.argv[1:]:
        have = open(DOC, encoding="utf-8").read() if os.path.exists(DOC) else ""
        if have != text:
            print("docs/STDLIB.md is out of date: run scripts/gen_stdlib_doc.py", file=sys.stderr)
            return 1
        return 0
    with open(DOC, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
