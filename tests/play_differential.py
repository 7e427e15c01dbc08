#!/usr/bin/env python3
"""Build and Play agree: every golden program that SHOW runs both ways prints
the same standard output and ends with the same status.

For each program under tests/programs whose command is SHOW, PLAY or a bare
path (default SHOW), the program runs twice through the real quib:

  Build: its own arguments without --vm / -vm and without QUIB_SHOW_VM;
         it counts only when standard error says "SHOW via Build (native".
  Play:  the same with --vm; it counts only when Play compiled it (status
         0 or 3, no "Compile error" / "Build error" on standard error).

A run that crashes (a signal, a sanitizer report, an abort, any status but
0 to 3) or hangs fails the test, on either side: it is never a skip. Where
both ran, the outputs must match, except for the deliberate differences
below, each with its reason; a listed program that matches is reported too,
so the list never outgrows the truth. Every skipped program is printed with
its reason. The programs compared both ways are listed (COMPARED and the
deliberate differences): the test fails when one of them is not compared,
and notes a program compared but not listed, to be added.
"""
import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from run_program import read_directives, run  # noqa: E402

BEYOND_DOUBLE = ("Play's numbers are doubles: 9007199254740993 reads as 9007199254740992, so two INTEGERs "
                 "beyond 2^53 may compare equal; the Build compares INTEGERs as exact 64-bit values")

LOWEST_INT = ("Play's numbers are doubles: the lowest INTEGER prints with six significant digits (-9.22337e+18), "
              "and adding 1 to it leaves it unchanged; the Build prints the exact 64-bit value")

ESCAPES = "a conversational text literal reads its backslash escapes in the Build; Play keeps them as written"

CHECK_FAILS = ("a check that does not hold prints its message on standard output in the Build; Play stops with "
               "the same message as a runtime error on standard error (status 3 both ways)")

INTEGER_OVERFLOW = ("an INTEGER past 64 bits stops the Build with its line; Play has no INTEGER type and goes on "
                    "in doubles")

# Deliberate differences, by path under tests/programs: the reason each run
# prints something else. docs/PLAY_MODE.md lists the same.
DELIBERATE = {
    "play/number_printing.quib":
        "Play prints numbers with six significant digits (3.6288e+06); the Build prints whole numbers in full",
    "cgen/foreign_libm.quib":
        "C imports and FOREIGN functions exist only in native code: Play softens them away, so sqrt is undefined",
    "cgen/call_in_join.quib":
        "A call without a value joins as nil on Play and as the empty text in the Build; an object shows as "
        "<O instance> on Play and as <obj> in the Build",
    "v2/imports.qb":
        "Play allows no standard-library imports (they are skipped), so writeFile is undefined",
    "v2/database_not_imported.qb":
        "Play allows no standard-library imports (they are skipped), so openDatabase is undefined",
    "differences/and_joins_numbers.quib":
        "AND joins texts in the Build, numbers too (57); Play compiles it as ADD, which adds numbers (12)",
    "differences/divide_by_zero.quib":
        "a division by zero is the C double's inf in the Build; Play stops with 'Division by zero.'",
    "differences/text_escapes.quib": ESCAPES,
    "cgen/escaped_quote_joins.quib": ESCAPES,
    "play/escaped_quote_joins.quib": ESCAPES,
    "cgen/lowest_int.quib": LOWEST_INT,
    "play/lowest_int.quib": LOWEST_INT,
    "v2/lowest_int.qb": LOWEST_INT,
    "v2/lowest_int_play.qb": LOWEST_INT,
    "v2/json_wrong_kinds.qb":
        "Play allows no standard-library imports (they are skipped), so jsonParse is undefined",
    "differences/instance_printed.quib":
        "the Build prints an instance as <obj>; Play prints <Box instance>",
    "differences/deep_recursion.quib":
        "Play stops a call 64 frames deep with 'Stack overflow.'; the Build recurses on the C stack",
    "differences/integer_beyond_double.quib": BEYOND_DOUBLE,
    "differences/integer_from_number.quib":
        "a NUMBER given to an INTEGER is cut to its whole part in the Build; Play drops type words and keeps it",
    "v2/error_line_nan.qb":
        "a float that is not a number given to an int stops the Build with its line; Play drops type words and "
        "keeps it",
    "v2/integer_compare.qb": BEYOND_DOUBLE,
    "cgen/integer_compare.quib": BEYOND_DOUBLE,
    "differences/negative_zero.quib":
        "a NUMBER zero with a sign prints as -0 in the Build; Play has no types, and a zero product of whole-valued "
        "numbers is a whole zero there: 0",
    "cgen/error_line_overflow.quib": INTEGER_OVERFLOW,
    "cgen/error_line_import.quib": INTEGER_OVERFLOW,
    "differences/name_of_object.quib":
        "name OF obj reads a field in Play; in the Build the words are plain words, their own text",
    "differences/method_on_self.quib":
        "ASK SELF TO m calls the method of SELF's declared blueprint in the Build (the parent's, in a parent's "
        "method); Play calls the object's own, a child's override",
    "differences/assert_fails.qb": CHECK_FAILS,
    "differences/make_sure_fails.quib": CHECK_FAILS,
}

# Programs compared both ways (besides the deliberate differences) that
# print the same. One of them no longer compared means a Build or Play
# change stopped running a program the other side runs: find out why.
COMPARED = {
    "cgen/arithmetic.quib",
    "cgen/ask_in_phrase.quib",
    "cgen/blueprints.quib",
    "cgen/error_line_nan.quib",
    "cgen/give_back_widened.quib",
    "cgen/functions.quib",
    "cgen/hello.quib",
    "cgen/import_cycle.quib",
    "cgen/imports.quib",
    "cgen/long_sum_wasm.quib",
    "cgen/number_forms.quib",
    "cgen/join_integers.quib",
    "cgen/leading_zeros.quib",
    "cgen/negative_literals.quib",
    "cgen/object_never_made.quib",
    "cgen/stack_overflow.quib",
    "cgen/text_carriage_return.quib",
    "cgen/text_grow_shapes.quib",
    "cgen/text_join.quib",
    "cgen/white_space_lines.quib",
    "play/bare_file.quib",
    "play/blueprint_before_declaration.quib",
    "play/common_ground.quib",
    "play/env_show_vm.quib",
    "play/field_paths.quib",
    "play/integer_compare.quib",
    "play/is_not.quib",
    "play/join_binds_loosest.quib",
    "play/long_chain.quib",
    "play/make_sure.quib",
    "play/play_command.quib",
    "play/white_space_lines.quib",
    "play/whole_zero.quib",
    "v2/assert_play.qb",
    "v2/block_scopes_play.qb",
    "v2/blueprint_before_declaration.qb",
    "v2/call_before_declaration.qb",
    "v2/comparisons.qb",
    "v2/comparisons_play.qb",
    "v2/field_paths_play.qb",
    "v2/compound.qb",
    "v2/import_result_types.qb",
    "v2/long_chains.qb",
    "v2/return_declared_float.qb",
    "v2/play_escapes.qb",
    "v2/structs.qb",
    "v2/text_grow_alias_play.qb",
    "v2/text_grow_shapes.qb",
    "v2/whole_zero_play.qb",
}

# Programs not run on Play, each with its reason (name: reason): the Build
# runs them as a test of its own speed, and Play would take minutes. None
# now: texts grown join by join, the last of them, grow in place on Play too.
PLAY_TOO_SLOW = {}

# What a run that crashed leaves on standard error.
CRASH = re.compile(r"AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|: runtime error: |"
                   r"terminate called|Segmentation fault|Aborted")
TIMEOUT = 120

SHOW_WORDS = ("SHOW", "PLAY")


def command_of(args):
    words = [w for w in args if not w.startswith("--syntax=")]
    if not words:
        return "SHOW"
    first = words[0]
    if first.upper() in SHOW_WORDS:
        return "SHOW"
    if first.endswith(".quib") or "{file}" in first:
        return "SHOW"
    return first.upper()


def first_line(text, *marks):
    for line in text.splitlines():
        if any(m in line for m in marks):
            return line.strip()
    return ""


def crashed(code, err):
    """Why a run counts as a crash, or None."""
    if code < 0:
        return f"killed by signal {-code}"
    if code not in (0, 1, 2, 3):
        return f"status {code}"
    found = CRASH.search(err)
    return f"'{found.group(0).strip()}' on standard error" if found else None


def check(quib, prog, root):
    rel = os.path.relpath(prog, root)
    d = read_directives(prog)
    get = lambda k: [v for key, v in d if key == k]
    raw = (get("args") or ["SHOW"])[-1].split()
    if command_of(raw) != "SHOW":
        return rel, "skip", f"not a SHOW program ({command_of(raw)})"
    with tempfile.TemporaryDirectory(prefix="quib_diff_") as tmp:
        def subst(word):
            return word.replace("{file}", prog).replace("{dir}", os.path.dirname(prog)).replace("{tmp}", tmp)
        args = [subst(w) for w in raw if w not in ("--vm", "-vm")]
        if not any("{file}" in w for w in raw):
            args.append(prog)
        env = dict(os.environ)
        env.pop("QUIB_SHOW_VM", None)
        for e in get("env"):
            k, _, v = e.partition("=")
            if k != "QUIB_SHOW_VM":
                env[k] = subst(v)
        stdin = "".join(s + "\n" for s in get("stdin")).encode()

        def side(name, cmd):
            try:
                code, out, err = run(cmd, tmp, env, stdin, TIMEOUT)
            except subprocess.TimeoutExpired:
                return None, f"{name} did not end within {TIMEOUT} s"
            why = crashed(code, err)
            if why:
                return None, f"{name} crashed ({why})\n--- {name} stderr\n{err}"
            return (code, out, err), None

        b, failure = side("Build", [quib] + args)
        if failure:
            return rel, "crash", failure
        b_code, b_out, b_err = b
        if "SHOW via Build (native" not in b_err:
            why = first_line(b_err, "Build error", "error") or f"status {b_code}"
            return rel, "skip", f"the Build does not run it ({why})"
        if rel in PLAY_TOO_SLOW:
            return rel, "skip", f"not run on Play ({PLAY_TOO_SLOW[rel]})"
        p, failure = side("Play", [quib] + args + ["--vm"])
        if failure:
            return rel, "crash", failure
        p_code, p_out, p_err = p
        if p_code not in (0, 3) or "Compile error" in p_err or "Build error" in p_err:
            why = first_line(p_err, "Compile error", "Build error", "Error") or f"status {p_code}"
            return rel, "skip", f"Play does not compile it ({why})"
        same = b_out == p_out and b_code == p_code
        if rel in DELIBERATE:
            return rel, ("stale" if same else "deliberate"), DELIBERATE[rel]
        if same:
            return rel, "same", ""
        return rel, "differ", (f"Build status {b_code}, Play status {p_code}\n--- Build\n{b_out}--- Play\n{p_out}"
                               f"--- Play stderr\n{p_err}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quib", required=True)
    ap.add_argument("-j", type=int, default=2)
    a = ap.parse_args()
    quib = os.path.abspath(a.quib) if os.sep in a.quib else a.quib
    root = os.path.join(HERE, "programs")
    progs = []
    for dirpath, dirnames, files in os.walk(root):
        dirnames[:] = sorted(n for n in dirnames if n not in ("lib", "quib_modules", "input"))
        # a dot-file is another test's scratch copy of a program, there for a moment
        progs += [os.path.join(dirpath, f) for f in sorted(files)
                  if f.endswith((".quib", ".qb")) and not f.startswith(".")]
    with concurrent.futures.ThreadPoolExecutor(max_workers=a.j) as pool:
        results = list(pool.map(lambda p: check(quib, p, root), progs))
    failed = 0
    counts = {}
    for rel, verdict, detail in results:
        counts[verdict] = counts.get(verdict, 0) + 1
        if verdict in ("differ", "crash"):
            failed += 1
            print(f"{verdict.upper()} {rel}\n{detail}")
        elif verdict == "stale":
            failed += 1
            print(f"STALE {rel}: listed as a deliberate difference but both ways agree; remove it from the list")
        elif verdict == "skip":
            print(f"skip {rel}: {detail}")
    listed = {rel for rel, verdict, _ in results if verdict in ("deliberate", "stale")}
    for rel in sorted(set(DELIBERATE) - listed):
        failed += 1
        print(f"UNCOMPARED {rel}: listed as a deliberate difference but not compared; fix it or drop it")
    compared = sum(n for k, n in counts.items() if k not in ("skip",))
    print(f"compared {compared} of {len(results)} programs both ways (" +
          ", ".join(f"{n} {k}" for k, n in sorted(counts.items()) if k != "skip") +
          f"); skipped {counts.get('skip', 0)}, each with its reason above")
    verdicts = {rel: (verdict, detail) for rel, verdict, detail in results}
    for rel in sorted(COMPARED):
        verdict, detail = verdicts.get(rel, ("skip", "there is no such program"))
        if verdict == "skip":
            failed += 1
            print(f"NOT COMPARED {rel}: listed as compared both ways, but {detail}")
    listed = COMPARED | set(DELIBERATE)
    for rel, verdict, _ in results:
        if verdict != "skip" and rel not in listed:
            print(f"note: {rel} is compared both ways but not listed: add it to COMPARED")
    compared_listed = sum(1 for rel in listed if verdicts.get(rel, ("skip",))[0] != "skip")
    if compared_listed < len(listed):
        failed += 1
        print(f"FEWER compared ({compared_listed}) than listed ({len(listed)})")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
