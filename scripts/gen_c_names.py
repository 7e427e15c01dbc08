#!/usr/bin/env python3
"""Regenerates cgen/c_names.inc: the C names a program's names must not take.

A generated unit includes the runtime headers (which include the C library's),
and is compiled by `cc -std=gnu11` for native targets and by the WASI clang for
wasm. A name the program declares (variable, parameter, field, function,
blueprint, method, cell) that one of these already holds makes the unit fail
in the C compiler, so the Build compiler gives such names a mark. This script
asks the real toolchains which names those are:

  keywords     C11 and GNU keywords (`restrict`, `asm`, `typeof`, ...)
  predefined   macros every unit sees: `cc -std=gnu11 -dM -E - </dev/null`
               and the WASI clang's own
  macros       macros of the headers the unit includes (`cc -dM -E`)
  declared     file-scope names of those headers (functions, variables,
               typedefs, enumerators, struct/union/enum tags): every
               identifier of the preprocessed headers is tried as a file-scope
               declaration after them, and those the compiler refuses are kept

Names that begin with two underscores or an underscore and a capital letter
belong to the implementation; cIdent marks them by rule, so they are left out.

Usage: scripts/gen_c_names.py [--wasi-clang PATH]   (from the repository root)
The WASI clang defaults to $QUIB_WASI_SDK/bin/clang, then .tools/wasi-sdk;
without one only the native toolchain is scanned (and the script says so).
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "cgen", "c_names.inc")

# The fullest head a unit can have: without QUIB_LEAN quib_rt.h reads every
# area, then every optional header and the C headers cgen/emit_unit.cpp writes
# (cgen/runtime_includes.cpp picks a subset of these for each unit).
UNIT_HEAD = "".join("#include %s\n" % h for h in (
    '"quib_rt.h"', '"quib_std.h"', '"ruvel.h"', '"tolvo.h"',
    "<stdio.h>", "<stdlib.h>", "<string.h>", "<stdint.h>"))

# IMPORT c:<lib> turns on the runtime's support for these libraries
# (cli/text_util.cpp): scanned when their headers are installed.
OPTIONAL_LIBS = (("/usr/include/sqlite3.h", "-DQUIB_HAVE_SQLITE=1"),
                 ("/usr/include/sodium.h", "-DQUIB_HAVE_SODIUM=1"),
                 ("/usr/include/postgresql/libpq-fe.h", "-DQUIB_HAVE_PG=1"),
                 ("/usr/include/civetweb.h", "-DQUIB_HAVE_HTTP=1"))

KEYWORDS = """auto break case char const continue default do double else enum extern
float for goto if inline int long register restrict return short signed sizeof
static struct switch typedef union unsigned void volatile while
_Alignas _Alignof _Atomic _Bool _Complex _Generic _Imaginary _Noreturn
_Static_assert _Thread_local asm typeof""".split()

IDENT = re.compile(r"\b[A-Za-z_][A-Za-z0-9_]*\b")


# Prefixes of the runtime's and the unit's own names (cIdent marks them too).
UNIT_PREFIXES = ("quib_", "_quib", "ruvel_", "tolvo_", "Quib", "QUIB_")


def by_rule(name):
    return (name.startswith("__") or (len(name) > 1 and name[0] == "_" and name[1].isupper())
            or name.startswith(UNIT_PREFIXES))


def run(cmd, stdin=None):
    r = subprocess.run(cmd, input=stdin, capture_output=True, text=True)
    return r.returncode, r.stdout, r.stderr


def macro_names(text):
    return {m.group(1) for m in re.finditer(r"^#define ([A-Za-z_][A-Za-z0-9_]*)", text, re.M)}


class Toolchain:
    def __init__(self, label, cc, flags, error_limit):
        self.label, self.cc, self.flags, self.error_limit = label, cc, flags, error_limit

    def predefined(self):
        rc, out, err = run([self.cc] + self.flags + ["-dM", "-E", "-x", "c", "-"], "")
        if rc != 0:
            sys.exit(f"{self.label}: {err}")
        return macro_names(out)

    def configs(self):
        # The unit as every build sees it, and with every optional library
        # whose header is installed.
        yield []
        if self.label == "native":
            yield [define for header, define in OPTIONAL_LIBS if os.path.exists(header)]

    def compile(self, source, extra, mode):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "probe.c")
            with open(path, "w") as f:
                f.write(source)
            cmd = [self.cc] + self.flags + extra + ["-I", os.path.join(ROOT, "runtime")] + mode + [path]
            return run(cmd)

    def header_macros(self):
        names = set()
        for extra in self.configs():
            rc, out, err = self.compile(UNIT_HEAD, extra, ["-dM", "-E"])
            if rc != 0:
                sys.exit(f"{self.label}: {err}")
            names |= macro_names(out)
        return names

    def declared(self, skip):
        names = set()
        for extra in self.configs():
            rc, out, err = self.compile(UNIT_HEAD, extra, ["-E", "-P"])
            if rc != 0:
                sys.exit(f"{self.label}: {err}")
            candidates = sorted({n for n in IDENT.findall(out) if not by_rule(n)} - skip)
            tags = set(re.findall(r"\b(?:struct|union|enum)\s+([A-Za-z_][A-Za-z0-9_]*)", out))
            names |= {t for t in tags if not by_rule(t)}
            # One probe a line: a declaration that clashes with any kind of
            # file-scope name (function, variable, typedef, enumerator).
            first = UNIT_HEAD.count("\n") + 2
            probe = UNIT_HEAD + "struct quib_probe_;\n" + "".join(
                f"static void {n}(struct quib_probe_ *);\n" for n in candidates)
            rc, out, err = self.compile(probe, extra, ["-fsyntax-only", "-w", self.error_limit])
            for m in re.finditer(r"probe\.c:(\d+):\d+: error", err):
                i = int(m.group(1)) - first
                if 0 <= i < len(candidates):
                    names.add(candidates[i])
        return names


def wasi_clang(given):
    if given:
        return given
    sdk = os.environ.get("QUIB_WASI_SDK")
    for root in ([sdk] if sdk else []) + [os.path.join(ROOT, ".tools", "wasi-sdk")]:
        clang = os.path.join(root, "bin", "clang")
        if os.path.exists(clang):
            return clang
    return None


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--wasi-clang")
    args = ap.parse_args()
    chains = [Toolchain("native", "cc", ["-std=gnu11"], "-fmax-errors=0")]
    clang = wasi_clang(args.wasi_clang)
    if clang:
        chains.append(Toolchain("wasi", clang, ["-O2"], "-ferror-limit=0"))
    else:
        print("gen_c_names: no WASI clang found; scanning the native toolchain only", file=sys.stderr)

    sections = {"keywords": set(KEYWORDS), "predefined": set(), "macros": set(), "declared": set()}
    for tc in chains:
        sections["predefined"] |= tc.predefined()
    for tc in chains:
        sections["macros"] |= tc.header_macros() - sections["predefined"]
    known = set().union(*sections.values())
    for tc in chains:
        sections["declared"] |= tc.declared(known) - known

    seen = set()
    counts = []
    for title, names in sections.items():
        names = {n for n in names if not by_rule(n)} - seen
        seen |= names
        counts.append(f"{title} {len(names)}")
    lines = ["// Generated by scripts/gen_c_names.py from the toolchains' own headers and",
             "// predefines: C names a program's names must not take. Do not edit; rerun",
             "// the script when the runtime's includes or the toolchains change.",
             "// Names with two leading underscores, one and a capital, or a runtime",
             "// prefix are marked by rule and left out. Sorted byte-wise.",
             f"// {', '.join(counts)}; scanned: {', '.join(tc.label for tc in chains)}", ""]
    lines += [f'"{n}",' for n in sorted(seen, key=lambda n: n.encode())]
    with open(OUT, "w") as f:
        f.write("\n".join(lines) + "\n")
    print(f"gen_c_names: {len(seen)} names in {os.path.relpath(OUT, ROOT)} "
          f"({', '.join(tc.label for tc in chains)})")


if __name__ == "__main__":
    main()
