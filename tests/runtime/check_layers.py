#!/usr/bin/env python3
"""Checks that the runtime headers are layered as runtime/README.md says.

The "Layers" table of the README gives every header a layer, bottom-up, and
marks the entry headers (the ones a generated unit includes). Then:

  1. every header of the runtime has a row;
  2. a header includes only headers of lower layers, except an entry header,
     which also reads the areas built on it;
  3. every header has an include guard, and an include that leads back to
     the header (an area an entry header reads partway, including what it
     builds on) stands ahead of that guard; the rest include one way;
  4. no header uses a name (function, data, macro, type) that a header of a
     higher layer defines: a lower layer that must call up does it through a
     hook the upper layer sets;
  5. with --cc, every header compiles alone (a unit that includes just it)
     with -Wall -Wextra -Werror: as it is, with every feature define whose
     library headers are installed, and with --wasi-clang also for WASI and
     for the browser.

  check_layers.py --runtime DIR [--readme FILE] [--cc CC] [--wasi-clang CLANG]
"""
import argparse
import concurrent.futures
import os
import re
import subprocess
import sys

# The runtime's feature defines and a library header each one reads.
FEATURES = {
    "QUIB_HAVE_SQLITE": "sqlite3.h",
    "QUIB_HAVE_HTTP": "civetweb.h",
    "QUIB_HAVE_PG": "postgresql/libpq-fe.h",
    "QUIB_HAVE_SODIUM": "sodium.h",
    "QUIB_HAVE_CURL": "curl/curl.h",
    "QUIB_HAVE_ICU": "unicode/uchar.h",
}


def read_layers(readme):
    """header -> (layer, entry) from the rows of the "## Layers" table."""
    text = open(readme, encoding="utf-8").read()
    m = re.search(r"^## Layers\n(.*?)(?=^## )", text, re.S | re.M)
    if not m:
        sys.exit(f"{readme}: no '## Layers' section")
    layers = {}
    for row in re.finditer(r"^\|\s*(\d+)\s*\|\s*`([\w.]+\.h)`( \(entry\))?", m.group(1), re.M):
        layers[row.group(2)] = (int(row.group(1)), bool(row.group(3)))
    return layers


LEXEMES = re.compile(r"//[^\n]*|/\*.*?\*/|(\"(?:\\.|[^\"\\\n])*\")|('(?:\\.|[^'\\\n])*')", re.S)


def text_of(path, strings=True):
    """The header without comments, and without the text of its string
    literals unless strings (a comment mark inside a literal stays)."""
    def keep(m):
        if m.group(1):
            return m.group(1) if strings else '""'
        return m.group(2) or " "
    return LEXEMES.sub(keep, open(path, encoding="utf-8").read())


def code_of(path):
    return text_of(path, strings=False)


def includes_at(text):
    """(header, offset) of every runtime include, in order."""
    return [(m.group(1), m.start()) for m in re.finditer(r'^[ \t]*#[ \t]*include[ \t]+"([\w.]+\.h)"', text, re.M)]


def guard_at(text):
    """Offset of the include guard's #ifndef, or None."""
    m = re.search(r"^[ \t]*#[ \t]*ifndef[ \t]+(\w+)[ \t]*\n[ \t]*#[ \t]*define[ \t]+\1\b", text, re.M)
    return m.start() if m else None


def defined_names(code):
    """Names a header defines: function bodies, data, macros, typedefs."""
    names = set()
    for m in re.finditer(r"^(?:QUIB_FN|QUIB_DATA|static)\b[^;{}]*?\b(\w+)\s*\([^;{}]*\)\s*\{", code, re.M):
        names.add(m.group(1))
    for m in re.finditer(r"^(?:QUIB_DATA|static)\b[^;(){}]*?\b(\w+)\s*(?:\[[^\]]*\])?\s*[=;]", code, re.M):
        names.add(m.group(1))
    # function pointers: QUIB_DATA void (*name)(...) [= f];
    for m in re.finditer(r"^QUIB_DATA\b[^;]*?\(\s*\*\s*(\w+)\s*\)", code, re.M):
        names.add(m.group(1))
    names.update(re.findall(r"^\s*#\s*define\s+(\w+)", code, re.M))
    names.update(re.findall(r"typedef\s+(?:struct|union|enum)?\s*\w*\s*\{[^{}]*\}\s*(\w+)\s*;", code, re.S))
    names.update(re.findall(r"typedef\s+[^;{}()]*?\b(\w+)\s*;", code))
    names.update(re.findall(r"typedef\s+[^;{}]*?\(\s*\*\s*(\w+)\s*\)", code))
    return names


def used_names(code):
    code = re.sub(r"\b(?:struct|union|enum)\s+\w+", " ", code)  # opaque tags cost nothing
    return set(re.findall(r"\b[A-Za-z_]\w*\b", code))


def find_circle(graph):
    state, stack = {}, []

    def visit(n):
        state[n] = 1
        stack.append(n)
        for m in graph.get(n, ()):
            if state.get(m) == 1:
                return stack[stack.index(m):] + [m]
            if m not in state:
                found = visit(m)
                if found:
                    return found
        stack.pop()
        state[n] = 2
        return None

    for n in sorted(graph):
        if n not in state:
            found = visit(n)
            if found:
                return found
    return None


def reaches(graph, start, goal):
    seen, todo = set(), [start]
    while todo:
        h = todo.pop()
        if h == goal:
            return True
        if h not in seen:
            seen.add(h)
            todo.extend(graph.get(h, ()))
    return False


def check(runtime, readme):
    layers = read_layers(readme)
    headers = sorted(f for f in os.listdir(runtime) if f.endswith(".h"))
    faults = [f"{h}: no row in the Layers table of {readme}" for h in headers if h not in layers]
    faults += [f"{h}: in the Layers table but not in {runtime}" for h in layers if h not in headers]
    if faults:
        return faults
    texts = {h: text_of(os.path.join(runtime, h)) for h in headers}
    graph = {h: [inc for inc, _ in includes_at(texts[h])] for h in headers}
    for h in headers:
        for inc in graph[h]:
            if inc not in layers:
                faults.append(f"{h} includes {inc}, which is not a runtime header")
            elif layers[inc][0] >= layers[h][0] and not layers[h][1]:
                faults.append(f"{h} (layer {layers[h][0]}) includes {inc} (layer {layers[inc][0]})")
    # An include that leads back (through the entry header that reads this
    # one partway) must come ahead of the guard: read alone, the entry then
    # reads this header at its own place, and read from the entry it is a
    # no-op. Every other include goes one way.
    inner = {h: [i for i in graph[h] if i in layers] for h in headers}
    back = set()
    for h in headers:
        guard = guard_at(texts[h])
        if guard is None:
            faults.append(f"{h}: no include guard (#ifndef NAME, #define NAME)")
            continue
        for inc, at in includes_at(texts[h]):
            if inc in layers and layers[inc][0] < layers[h][0] and reaches(inner, inc, h):
                back.add((h, inc))
                if at > guard:
                    faults.append(f"{h} includes {inc} inside its guard, though {inc} leads back to it: "
                                  f"read alone, {h} is skipped where it belongs")
    circle = find_circle({h: [i for i in inner[h] if (h, i) not in back] for h in headers})
    if circle:
        faults.append("include circle: " + " -> ".join(circle))
    codes = {h: code_of(os.path.join(runtime, h)) for h in headers}
    # A name belongs to the lowest header defining it (a hook is declared
    # below and set above).
    owner = {}
    for h in sorted(headers, key=lambda h: layers[h][0], reverse=True):
        for name in defined_names(codes[h]):
            owner[name] = h
    for h in headers:
        for name in sorted(used_names(codes[h])):
            o = owner.get(name)
            if o and layers[o][0] > layers[h][0]:
                faults.append(f"{h} (layer {layers[h][0]}) uses {name} of {o} (layer {layers[o][0]})")
    return faults


def compiles(cmd, source):
    r = subprocess.run(cmd + ["-"], input=source, capture_output=True, text=True)
    return r.returncode == 0, r.stderr


def compile_configs(cc, wasi_clang):
    """(name, command) of every way a header is compiled alone."""
    base = ["-fsyntax-only", "-x", "c", "-Wall", "-Wextra", "-Werror"]
    configs = [("native", [cc] + base)]
    have = [d for d, h in FEATURES.items() if compiles([cc] + base, f"#include <{h}>\n")[0]]
    if have:
        configs.append(("native with " + ", ".join(have), [cc] + base + [f"-D{d}=1" for d in have]))
    if wasi_clang:
        configs.append(("WASI", [wasi_clang] + base))
        configs.append(("browser", [wasi_clang] + base + ["-DQUIB_BROWSER=1", "-mbulk-memory"]))
    return configs


def check_alone(runtime, configs):
    """Each header in a unit of its own, in every configuration."""
    headers = sorted(f for f in os.listdir(runtime) if f.endswith(".h"))
    jobs = [(h, name, cmd + ["-I", runtime]) for name, cmd in configs for h in headers]
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(4, os.cpu_count() or 1)) as pool:
        results = pool.map(lambda j: compiles(j[2], f'#include "{j[0]}"\n'), jobs)
        faults = []
        for (h, name, _), (ok, err) in zip(jobs, results):
            if not ok:
                first = [l for l in err.splitlines() if "error" in l][:3] or err.splitlines()[:3]
                faults.append(f"{h} does not compile alone ({name}):\n  " + "\n  ".join(first))
    return faults


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runtime", required=True)
    ap.add_argument("--readme")
    ap.add_argument("--cc", help="compile every header alone with this C compiler")
    ap.add_argument("--wasi-clang", help="... and with this WASI clang, for WASI and the browser")
    args = ap.parse_args()
    faults = check(args.runtime, args.readme or os.path.join(args.runtime, "README.md"))
    configs = compile_configs(args.cc, args.wasi_clang) if args.cc else []
    faults += check_alone(args.runtime, configs)
    for f in faults:
        print(f)
    if faults:
        return 1
    alone = "; ".join(name for name, _ in configs)
    print("runtime layers ok" + (f"; every header compiles alone: {alone}" if configs else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
