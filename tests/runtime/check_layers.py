#!/usr/bin/env python3
"""Checks that the runtime headers are layered as runtime/README.md says.

The "Layers" table of the README gives every header a layer, bottom-up, and
marks the entry headers (the ones a generated unit includes). Then:

  1. every header of the runtime has a row;
  2. a header includes only headers of lower layers, except an entry header,
     which also reads the areas built on it;
  3. no header is included, directly or not, by a header it includes;
  4. no header uses a name (function, data, macro, type) that a header of a
     higher layer defines: a lower layer that must call up does it through a
     hook the upper layer sets.

  check_layers.py --runtime DIR [--readme FILE]
"""
import argparse
import os
import re
import sys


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


def code_of(path):
    """The header without comments and string literals."""
    t = open(path, encoding="utf-8").read()
    t = re.sub(r"/\*.*?\*/", " ", t, flags=re.S)
    t = re.sub(r"//[^\n]*", " ", t)
    return re.sub(r'"(?:\\.|[^"\\\n])*"', '""', t)


def includes_of(path):
    return re.findall(r'^\s*#\s*include\s+"([\w.]+\.h)"', open(path, encoding="utf-8").read(), re.M)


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


def check(runtime, readme):
    layers = read_layers(readme)
    headers = sorted(f for f in os.listdir(runtime) if f.endswith(".h"))
    faults = [f"{h}: no row in the Layers table of {readme}" for h in headers if h not in layers]
    faults += [f"{h}: in the Layers table but not in {runtime}" for h in layers if h not in headers]
    if faults:
        return faults
    graph = {h: includes_of(os.path.join(runtime, h)) for h in headers}
    for h in headers:
        for inc in graph[h]:
            if inc not in layers:
                faults.append(f"{h} includes {inc}, which is not a runtime header")
            elif layers[inc][0] >= layers[h][0] and not layers[h][1]:
                faults.append(f"{h} (layer {layers[h][0]}) includes {inc} (layer {layers[inc][0]})")
    circle = find_circle({h: [i for i in graph[h] if i in layers] for h in headers})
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


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runtime", required=True)
    ap.add_argument("--readme")
    args = ap.parse_args()
    faults = check(args.runtime, args.readme or os.path.join(args.runtime, "README.md"))
    for f in faults:
        print(f)
    if faults:
        return 1
    print("runtime layers ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
