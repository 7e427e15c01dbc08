#!/usr/bin/env python3
"""MIGRATE round trip through the real quib executable.

  migrate_roundtrip.py <quib> <tests/programs>

Every conversational golden program (its args hold --syntax=1) migrates with
status 0 or 3, and whatever MIGRATE writes lowers as syntax v2 (checked with
IR, which lowers the file and analyses it without a C compiler). A program
that MIGRATE reports clean (status 0) and that SHOW runs (to its end or to a
runtime error) must then print the same output, and end with the same
status, when its syntax v2 form is run with SHOW (with --vm when the
original asks for it). A migration that
cannot keep a statement as syntax v2 must say so: counted TODOs, status 3.

The programs that print the same after MIGRATE are listed below (SAME), so
that one that stops doing so (MIGRATE starts keeping a TODO in it, or the
original no longer runs) fails instead of leaving the comparison quietly; a
program that SHOW should run alone (args `--syntax=1 SHOW` with at most --vm,
no stdin or env, an expected exit of 0 or 3) and does not also fails.
"""
import re
import concurrent.futures
import os
import subprocess
import sys
import tempfile


# Programs (by path under tests/programs) that print the same output after
# MIGRATE, run both ways. Each must go on doing so; one more that does is
# noted, to be added here.
SAME = {
    "cgen/arithmetic.quib",
    "cgen/c_names.quib",
    "cgen/call_in_join.quib",
    "cgen/collection_numbers.quib",
    "cgen/control_flow.quib",
    "cgen/end_line_statement.quib",
    "cgen/error_unknown_name.quib",
    "cgen/for_each.quib",
    "cgen/functions.quib",
    "cgen/hello.quib",
    "cgen/imports.quib",
    "cgen/integer_compare.quib",
    "cgen/join_integers.quib",
    "cgen/leading_zeros.quib",
    "cgen/long_sum_wasm.quib",
    "cgen/lowest_int.quib",
    "cgen/nan_text.quib",
    "cgen/negative_literals.quib",
    "cgen/object_never_made.quib",
    "cgen/reactive.quib",
    "cgen/reactive_text_runs.quib",
    "cgen/stack_overflow.quib",
    "cgen/text_carriage_return.quib",
    "cgen/text_grow_shapes.quib",
    "cgen/text_join.quib",
    "cgen/text_nul.quib",
    "cgen/white_space_lines.quib",
    "differences/and_joins_numbers.quib",
    "differences/deep_recursion.quib",
    "differences/divide_by_zero.quib",
    "differences/instance_printed.quib",
    "differences/integer_beyond_double.quib",
    "differences/integer_from_number.quib",
    "differences/text_escapes.quib",
    "live/watch_repair.quib",
    "play/call_before_declaration.quib",
    "play/common_ground.quib",
    "play/is_not.quib",
    "play/lowest_int.quib",
    "play/marker_white_space.quib",
    "play/not_an_import.quib",
    "play/number_printing.quib",
    "play/white_space_lines.quib",
    "web/secret_copy_scope.quib",
    "web/secret_quotes_alike.quib",
    "web/signup_refused.quib",
}

# Programs whose migrated form cannot print the same, with the reason; they
# must still migrate, and the migrated text is not run.
APART = {
    # Its imported file imports it back by its own name, which the migrated
    # copy does not have.
    "cgen/import_cycle.quib": "imported back under its own file name",
    # On Play a conversational text keeps its escapes as written, and a
    # syntax v2 text means them (a listed difference of Play).
    "play/escaped_quote_joins.quib": "prints a text's escapes on Play",
}


def directives(path):
    found = {}
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.strip()
            if line.startswith("// ") and ":" in line:
                key, _, value = line[3:].partition(":")
                found.setdefault(key.strip(), []).append(value.strip())
    return found


def run(cmd, cwd):
    p = subprocess.run(cmd, cwd=cwd, capture_output=True, timeout=60)
    return p.returncode, p.stdout, p.stderr.decode(errors="replace")


def check(quib, prog, tmp):
    d = directives(prog)
    args = (d.get("args") or [""])[-1].split()
    if "--syntax=1" not in args:
        return None
    rel = os.path.relpath(prog, os.path.dirname(os.path.dirname(prog))).replace(os.sep, "/")
    name = rel.replace("/", "_")
    work = os.path.join(tmp, name[:-5])
    os.makedirs(work)
    out = os.path.join(work, "migrated.qb")
    status, _, err = run([quib, "MIGRATE", prog, "-o", out], work)
    if status not in (0, 3):
        return f"{prog}: MIGRATE exit {status}\n{err}"
    if rel in APART:
        return "apart"
    def refused(err):
        return f"{prog}: MIGRATE (status {status}) wrote syntax v2 that does not lower\n{err}--- {out}\n{open(out).read()}"

    runnable = args[:2] == ["--syntax=1", "SHOW"] and set(args[2:]) <= {"{file}", "--vm"}
    vm = ["--vm"] if "--vm" in args else []
    want = None
    if status == 0 and runnable and "stdin" not in d and "env" not in d and \
            (d.get("expect exit") or ["0"])[-1] in ("0", "3"):
        want = run([quib, "--syntax=1", "SHOW", prog] + vm, work)
        if want[0] not in (0, 3):
            return f"{prog}: SHOW of the original exits {want[0]}\n{want[2]}"
    if want is None:
        # Not compared (the original does not compile, or SHOW does not run
        # it alone): the migrated text must still lower.
        _, _, err = run([quib, "IR", out], work)
        if "syntax v2 error" in err:
            return refused(err)
        return "todo" if status == 3 else "clean"
    # Relative imports resolve beside the migrated file as beside the original.
    here = os.path.dirname(prog)
    for entry in os.listdir(here):
        if os.path.isdir(os.path.join(here, entry)):
            os.symlink(os.path.join(here, entry), os.path.join(work, entry))
    got = run([quib, "SHOW", out] + vm, work)
    if "syntax v2 error" in got[2]:
        return refused(got[2])
    # A failing check speaks each syntax's word: MAKE SURE became assert,
    # which also shows the two values of a comparison.
    said = re.sub(rb"assert failed on line ([0-9]+)(: [^\n]*)?", rb"MAKE SURE failed on line \1", got[1])
    got = (got[0], said, *got[2:])
    if want[:2] != got[:2]:
        return f"{prog}: MIGRATE reported no TODO, but the output differs\n--- original ({want[0]})\n" \
               f"{want[1].decode(errors='replace')}--- migrated ({got[0]})\n{got[1].decode(errors='replace')}" \
               f"--- migrated stderr\n{got[2]}--- {out}\n{open(out).read()}"
    return "same"


def main():
    quib, root = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    progs = []
    for dirpath, _, files in os.walk(root):
        if os.sep + "input" in dirpath or "_modules" in dirpath:
            continue
        progs += [os.path.join(dirpath, f) for f in sorted(files) if f.endswith(".quib") and not f.startswith(".")]
    failures, counts, notes = [], {"same": 0, "clean": 0, "todo": 0, "apart": 0}, []
    why = {"clean": "MIGRATE is clean but it is no longer run both ways",
           "todo": "MIGRATE now keeps TODOs in it", "apart": "it is listed apart",
           None: "it is no longer a conversational program"}
    with tempfile.TemporaryDirectory() as tmp:
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            for prog, result in zip(progs, pool.map(lambda p: check(quib, p, tmp), progs)):
                rel = os.path.relpath(prog, root).replace(os.sep, "/")
                if result in counts:
                    counts[result] += 1
                elif result:
                    failures.append(result)
                    continue
                if rel in SAME and result != "same":
                    failures.append(f"{prog}: listed as printing the same after MIGRATE, but {why[result]}")
                elif result == "same" and rel not in SAME:
                    notes.append(f"note: {rel} prints the same after MIGRATE: add it to SAME")
        for rel in sorted(SAME - {os.path.relpath(p, root).replace(os.sep, "/") for p in progs}):
            failures.append(f"{rel}: listed as printing the same after MIGRATE, but there is no such program")
        for rel in sorted(set(APART) - {os.path.relpath(p, root).replace(os.sep, "/") for p in progs}):
            failures.append(f"{rel}: listed apart ({APART[rel]}), but there is no such program")
    print(f"{counts['same']} programs print the same output after MIGRATE, {counts['clean']} more migrate "
          f"without TODO (not run), {counts['todo']} keep counted TODOs, {counts['apart']} are kept apart; every "
          f"migrated text lowers")
    for n in notes:
        print(n)
    for f in failures:
        print("FAIL " + f)
    return 1 if failures or counts["same"] == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
