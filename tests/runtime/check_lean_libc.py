#!/usr/bin/env python3
"""Checks the runtime's own C library declarations (runtime/lean_libc)
against the system's headers, which SHOW's quick compile of a small unit
reads them in place of:

  1. every function, variable and type they declare is declared the same
     way by the system's headers: a unit that includes the system's headers
     and then ours compiles (a declaration that differs is an error);
  2. every macro they define has the system's type and value, and every
     type they name the system's size and signedness: a unit printing them
     prints the same compiled either way.

  check_lean_libc.py --runtime DIR [--cc CC]
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile


def headers(folder):
    found = []
    for root, _, files in os.walk(folder):
        found += [os.path.relpath(os.path.join(root, f), folder) for f in files if f.endswith(".h")]
    return sorted(found)


def names(folder, pattern):
    out = []
    for h in headers(folder):
        with open(os.path.join(folder, h)) as f:
            out += re.findall(pattern, f.read(), re.M)
    return sorted(set(out))


def compile_and_run(cc, source, flags, work):
    path = os.path.join(work, "values.c")
    with open(path, "w") as f:
        f.write(source)
    exe = os.path.join(work, "values")
    subprocess.run([cc, "-std=gnu11", "-O0", *flags, "-o", exe, path], check=True)
    return subprocess.run([exe], check=True, capture_output=True, text=True).stdout


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runtime", required=True)
    ap.add_argument("--cc", default="cc")
    args = ap.parse_args()
    lean = os.path.join(args.runtime, "lean_libc")
    ours = headers(lean)
    if not ours:
        sys.exit("check_lean_libc: no headers in " + lean)
    failures = []
    with tempfile.TemporaryDirectory(prefix="quib_lean_libc_") as work:
        # 1. Ours read after the system's: any declaration of ours that
        # differs from the system's is a conflict, hence an error. (-w: a
        # macro defined again in other words is the values' check's business.)
        unit = "".join("#include <%s>\n" % h for h in ours)
        unit += "".join('#include "%s"\n' % os.path.join(lean, h) for h in ours)
        path = os.path.join(work, "decls.c")
        with open(path, "w") as f:
            f.write(unit)
        r = subprocess.run([args.cc, "-std=gnu11", "-fsyntax-only", "-w", path], capture_output=True, text=True)
        if r.returncode != 0:
            failures.append("declarations differ from the system's:\n" + r.stderr)

        # 2. Values and types, printed by one unit compiled both ways.
        macros = [m for m in names(lean, r"^#define (\w+) ") if not m.startswith("QUIB_")]
        types = [t for t in names(lean, r"^typedef [^;]*?(\w+);") if t != "FILE"]
        body = "".join("#include <%s>\n" % h for h in ours)
        body += """
#define KIND(x) _Generic((x), int: "int", unsigned: "unsigned", long: "long", unsigned long: "unsigned long", \\
  long long: "long long", unsigned long long: "unsigned long long", void *: "void *", FILE *: "FILE *", \\
  default: "other")
/* a stream's address differs run to run: its type alone is compared */
#define SHOW(x) printf("%s %s %llx\\n", #x, KIND(x), \\
  strcmp(KIND(x), "FILE *") ? (unsigned long long)(uintptr_t)(x) : 0ull)
#define SIZE(t) printf("%s %zu %d\\n", #t, sizeof(t), (t)-1 < (t)0)
int main(void) {
"""
        body += "".join("  SHOW(%s);\n" % m for m in macros)
        body += "".join("  SIZE(%s);\n" % t for t in types)
        body += "  return 0;\n}\n"
        try:
            system = compile_and_run(args.cc, body, [], work)
            mine = compile_and_run(args.cc, body, ["-nostdinc", "-I" + lean], work)
        except subprocess.CalledProcessError as e:
            sys.exit("check_lean_libc: %s" % e)
        if system != mine:
            failures.append("values differ:\n--- system\n%s--- ours\n%s" % (system, mine))
        if len(macros) < 5 or len(types) < 5:
            failures.append("too few names found (%d macros, %d types): the patterns no longer read the headers"
                            % (len(macros), len(types)))
    for f in failures:
        print("FAIL " + f)
    print("checked %d headers: %s" % (len(ours), "ok" if not failures else "%d failures" % len(failures)))
    sys.exit(1 if failures else 0)


main()
