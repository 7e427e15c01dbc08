#!/usr/bin/env python3
"""Runs one golden program through the real quib executable.

A program carries its expectations in `//` comment lines:

  // args: BUILD {file}        quib's arguments; {file} is the program's
                               absolute path, {dir} its folder, {tmp} a fresh
                               scratch folder (also the working directory).
                               Without {file} the path is appended (not for
                               MIGRATE, which reads a file under input/).
                               Default: SHOW.
  // expect: text              one line of standard output, in order. Standard
                               output must equal these lines exactly (no
                               lines: no output), unless `// stdout: any`.
                               {file}, {dir} and {tmp} are replaced as in args.
  // expect exit: N            exit status (default 0)
  // expect stderr: text       standard error holds this text (in order);
                               {file}, {dir} and {tmp} are replaced as in args
  // stderr never: text        standard error does not hold this text
  // stdin: text               one line of standard input
  // env: NAME=value           an environment variable for the run
  // fmt: skip                 leave the program out of the FMT round trip
  // wasm: run                 also BUILD -target wasm and run the module under
                               Node's WASI (tests/run_wasi.mjs): its standard
                               output must equal the `// expect:` lines too
  // wasm exit: N              the module's exit status (default 0)
  // wasm stderr: text         its standard error holds this text (in order)
  // unit: skip                leave the program out of the C unit check
  // native: asan valgrind     also BUILD the program and run it directly:
                               its C unit compiled with ASan+UBSan (asan),
                               and compiled plainly and run under valgrind
                               (valgrind), each failing on any report; its
                               standard output must equal the `// expect:`
                               lines in both runs
  // native exit: N            the directly run program's exit status (default 0)
  // native stderr: text       its standard error holds this text (in order)
  // engine: build|play        the engine that must run the program: build
                               (SHOW's native Build, TEST, BUILD, DEBUG) or
                               play (the Play VM: PLAY, SHOW --vm, or SHOW
                               falling back, where that is the point). Every
                               program run with SHOW, PLAY, TEST, BUILD or
                               DEBUG (or a bare path) says it; the run fails
                               when the other engine ran the program (a
                               program refused before any engine runs it is
                               the exit status's to check). The line may stand
                               anywhere; goldens keep it last, where it moves
                               no line number.

A conversational program (its args hold --syntax=1) must also format to a
fixed point: FMT of FMT's output gives the same text. When it is built (run
with SHOW, TEST or BUILD, not on Play), the program FMT wrote (when it
differs) is run the same way and must exit and print the same. A program run with FMT
itself has its output formatted once more, which must change nothing (one
run reaches the fixed point). FMT keeps comment lines, so a program that
formats text with its `// expect:` lines in it formats a file under an
`input/` folder (not run as a program): `// args: FMT {dir}/input/x.quib`.

A program run with SHOW, PLAY, TEST or BUILD also has its C unit checked: it
is built with `quib BUILD` into the scratch folder and the generated C file
must compile with `cc -std=gnu11 -Wall -fsyntax-only` without errors (a
program whose Build refuses it has no unit and is not checked, unless the
Build ran it: then that BUILD must make its unit). The WASI SDK is
QUIB_WASI_SDK, else the repository's .tools/wasi-sdk.
"""
import argparse
import os
import shlex
import subprocess
import sys
import tempfile

DIRECTIVES = ("args", "expect", "expect exit", "expect stderr", "stderr never", "stdin", "env",
              "stdout", "fmt", "timeout", "wasm", "wasm exit", "wasm stderr", "unit", "native", "native exit",
              "native stderr", "engine")
HERE = os.path.dirname(os.path.abspath(__file__))
BUILDING_COMMANDS = ("SHOW", "PLAY", "TEST", "BUILD")
# Commands that run a program (or build one to be run): their goldens say
# which engine must run it.
RUNNING_COMMANDS = BUILDING_COMMANDS + ("DEBUG",)
ENGINES = ("build", "play")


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


def runtime_dir(quib, env):
    """The C runtime headers the driver itself would use."""
    candidates = [env.get("QUIB_RUNTIME", "")]
    exe = os.path.dirname(os.path.abspath(quib))
    candidates += [os.path.join(exe, "runtime"), os.path.join(exe, "..", "runtime")]
    for c in candidates:
        if c and os.path.isfile(os.path.join(c, "quib_rt.h")):
            return c
    return os.path.join(HERE, "..", "runtime")


def syntax_args(args):
    return [w for w in args if w.startswith("--syntax=")]


def command_word(args):
    rest = [w for w in args if not w.startswith("--syntax=")]
    if rest and rest[0].endswith((".quib", ".qb")):
        return "SHOW"  # a bare path is SHOW
    return rest[0].upper() if rest else ""


def engine_that_ran(command, code, err):
    """The engine that ran the program ("build" or "play"), from what quib
    says on standard error; None when neither ran it (it was refused)."""
    if "SHOW via Build (native" in err:
        return "build"  # SHOW and TEST say so once the C compiler made it
    if "SHOW via Play VM" in err:
        return "play" if code in (0, 3) else None  # 1, 2: Play did not load or compile it
    if command in ("BUILD", "DEBUG") and code == 0:
        return "build"
    return None


def engine_problems(command, want, ran, err):
    """What is wrong with the engine a run used, against the `// engine:`
    line (`want`: its value, or None when there is none)."""
    if want is None:
        return [f"no `// engine:` line: say which engine must run the program, `// engine: build` "
                f"(or `// engine: play` where Play is the point), as the file's last line"]
    if want not in ENGINES:
        return [f"`// engine: {want}`: the engine is build or play"]
    if want == "play" and command in ("TEST", "BUILD", "DEBUG"):
        return [f"`// engine: play`, but {command} runs programs on the Build only"]
    if ran is not None and ran != want:
        why = " (SHOW fell back to Play: the Build did not run it)" if "falling back to Play" in err else ""
        return [f"the program ran on {ran}, but it says `// engine: {want}`{why}"]
    return []


def check_unit(quib, prog, args, tmp, env, timeout, unit=None, built=False):
    """Problems of the program's generated C unit under -Wall (errors only).
    `unit` is a C file the WebAssembly check already made (the same unit but
    for its target comment); otherwise a native BUILD makes one. `built`:
    the program's own run was on the Build, so BUILD must make the unit."""
    if unit is None:
        out = os.path.join(tmp, "unit_check", "prog")
        os.makedirs(os.path.dirname(out), exist_ok=True)
        code, _, err = run([quib] + syntax_args(args) + ["BUILD", prog, "-o", out], tmp, env, b"", timeout)
        if code == 2 and built:
            return [f"unit check: BUILD refused the program (exit 2) that the Build ran:\n{err}"], 0
        if code == 2:
            return [], 0  # the Build refuses the program: no unit to check
        unit = out + ".quib.c"
        if not os.path.isfile(unit):
            return [f"unit check: BUILD exited {code} without a C file:\n{err}"], 0
    cc = ["cc", "-std=gnu11", "-Wall", "-fsyntax-only", "-I", runtime_dir(quib, env), unit]
    c2, o2, e2 = run(cc, tmp, env, b"", timeout)
    warnings = e2.count("warning:")
    if c2 != 0 or "error:" in e2:
        return [f"unit check: {' '.join(cc)} failed ({c2}):\n{e2}"], warnings
    return [], warnings


def check_wasm(quib, prog, args, tmp, env, timeout, want_out, want_code, want_err=()):
    """Problems of the WebAssembly build of the program, run under Node's WASI,
    and the C file of that build (None when there is none)."""
    env = dict(env)
    sdk = os.path.join(HERE, "..", ".tools", "wasi-sdk")
    if not env.get("QUIB_WASI_SDK") and os.path.isfile(os.path.join(sdk, "bin", "clang")):
        env["QUIB_WASI_SDK"] = os.path.abspath(sdk)
    module = os.path.join(tmp, "wasm_check", "prog.wasm")
    os.makedirs(os.path.dirname(module), exist_ok=True)
    code, _, err = run([quib] + syntax_args(args) + ["BUILD", prog, "-target", "wasm", "-o", module],
                       tmp, env, b"", timeout)
    unit = module[:-len(".wasm")] + ".quib.c"
    unit = unit if os.path.isfile(unit) else None
    if code != 0:
        return [f"wasm build exited {code}:\n{err}"], unit
    try:
        code, out, err = run(["node", "--no-warnings", os.path.join(HERE, "run_wasi.mjs"), module],
                             tmp, env, b"", timeout)
    except FileNotFoundError:
        return ["wasm: node (20 or later, for node:wasi) is not on PATH"], unit
    problems = []
    if code != want_code:
        problems.append(f"wasm exit status {code}, expected {want_code}\n{err}")
    if out != want_out:
        problems.append("wasm standard output differs:\n--- expected\n" + want_out + "--- got\n" + out + "---")
    for s in in_order(err, want_err):
        problems.append(f"wasm standard error lacks: {s}\n--- wasm stderr\n{err}")
    return problems, unit


def in_order(text, wanted):
    """The wanted lines that `text` lacks, each searched after the last."""
    lacking, pos = [], 0
    for s in wanted:
        at = text.find(s, pos)
        if at < 0:
            lacking.append(s)
        else:
            pos = at + len(s)
    return lacking


def build_flags(build_err):
    """The feature defines and the link items of the compiler command BUILD
    reports ("Build: cc ... -DQUIB_HAVE_SQLITE=1 ... unit -lsqlite3")."""
    for line in build_err.splitlines():
        if line.startswith("Build: "):
            words = shlex.split(line[len("Build: "):])
            unit = next((i for i, w in enumerate(words) if w.endswith(".quib.c")), len(words))
            return [w for w in words[:unit] if w.startswith("-D")], words[unit + 1:]
    return [], []


def check_native(quib, prog, args, tmp, env, timeout, kinds, want_out, want_code, want_err):
    """Problems of the program built by quib and run directly, sanitized
    (asan) or under valgrind: memory errors the SHOW run cannot see."""
    out = os.path.join(tmp, "native_check", "prog")
    os.makedirs(os.path.dirname(out), exist_ok=True)
    code, _, err = run([quib] + syntax_args(args) + ["BUILD", prog, "-o", out], tmp, env, b"", timeout)
    if code != 0:
        return [f"native: BUILD exited {code}:\n{err}"]
    unit, rt = out + ".quib.c", runtime_dir(quib, env)
    flags = build_flags(err)
    problems = []
    for kind in kinds:
        exe = f"{out}.{kind}"
        if kind == "asan":
            cc = ["cc", "-std=gnu11", "-O0", "-g", "-fsanitize=address,undefined",
                  "-fno-sanitize-recover=undefined", "-I", rt] + flags[0] + ["-o", exe, unit] + flags[1]
            cmd = [exe]
        elif kind == "valgrind":
            cc = ["cc", "-std=gnu11", "-O0", "-g", "-I", rt] + flags[0] + ["-o", exe, unit] + flags[1]
            cmd = ["valgrind", "-q", "--error-exitcode=99", "--leak-check=full",
                   "--errors-for-leak-kinds=definite", exe]
        else:
            problems.append(f"native: unknown kind {kind!r} (asan or valgrind)")
            continue
        c1, _, e1 = run(cc, tmp, env, b"", timeout)
        if c1 != 0:
            problems.append(f"native {kind}: {' '.join(cc)} failed ({c1}):\n{e1}")
            continue
        c2, o2, e2 = run(cmd, tmp, env, b"", timeout)
        if c2 != want_code:
            problems.append(f"native {kind}: exit status {c2}, expected {want_code}\n{e2}")
        if o2 != want_out:
            problems.append(f"native {kind}: standard output differs:\n--- expected\n{want_out}--- got\n{o2}---")
        for s in in_order(e2, want_err):
            problems.append(f"native {kind}: standard error lacks: {s!r}\n{e2}")
    return problems


def runs_on_play(args, env):
    """A run on Play (PLAY, SHOW --vm): its programs may use Play-only forms
    that the statement parser behind FMT does not know."""
    return command_word(args) == "PLAY" or any(w in ("--vm", "-vm") for w in args) or bool(env.get("QUIB_SHOW_VM"))


def check_formatted_runs(quib, prog, args, formatted, tmp, env, stdin, timeout, code, out, ran):
    """Problems of the program FMT wrote, run with the same command: it must
    build and print the same, on the same engine (`ran`). It stands beside
    the original (under a name of its own) so that its imports and folders
    are the same; a program that FMT leaves as it is needs no second run."""
    with open(prog, encoding="utf-8", errors="surrogateescape") as f:
        if f.read() == formatted:
            return []
    folder, name = os.path.split(prog)
    copy = os.path.join(folder, f".fmt-{os.getpid()}-{name}")
    try:
        with open(copy, "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write(formatted)
        c, o, e = run([quib] + [w.replace(prog, copy) for w in args], tmp, env, stdin, timeout)
    finally:
        os.remove(copy)
    o = o.replace(copy, prog).replace(os.path.basename(copy), name)
    ran_formatted = engine_that_ran(command_word(args), c, e)
    if c != code or o != out or ran_formatted != ran:
        return [f"the program FMT wrote runs differently (exit {c}, was {code}; engine {ran_formatted}, was "
                f"{ran}):\n--- formatted\n" + formatted +
                "--- its standard output\n" + o + "--- its standard error\n" + e + "---"]
    return []


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quib", required=True)
    ap.add_argument("program")
    a = ap.parse_args()
    if os.sep in a.quib:
        a.quib = os.path.abspath(a.quib)  # the runs below change directory
    prog = os.path.abspath(a.program)
    d = read_directives(prog)
    get = lambda k: [v for key, v in d if key == k]

    with tempfile.TemporaryDirectory(prefix="quib_prog_") as tmp:
        def subst(word):
            return word.replace("{file}", prog).replace("{dir}", os.path.dirname(prog)).replace("{tmp}", tmp)
        args = (get("args") or ["SHOW"])[-1].split()
        args = [subst(w) for w in args]
        # MIGRATE and FMT read a file under input/: its own comments would be
        # output, and a second file is refused.
        written = (get("args") or ["SHOW"])[-1].split()
        if not any("{file}" in w or "{dir}/input/" in w for w in written) \
                and not (args and args[0].upper() == "MIGRATE"):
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
        want_out = "".join(subst(s) + "\n" for s in get("expect"))
        if (get("stdout") or [""])[-1] != "any":
            if out != want_out:
                problems.append("standard output differs:\n--- expected\n" + want_out +
                                "--- got\n" + out + "---")
        for s in in_order(err, [subst(s) for s in get("expect stderr")]):
            problems.append(f"standard error lacks: {s!r}")
        problems += [f"standard error holds: {s!r}" for s in map(subst, get("stderr never")) if s in err]
        command = command_word(args)
        ran = engine_that_ran(command, code, err)
        if command in RUNNING_COMMANDS:
            want_engine = get("engine")[-1].strip().lower() if get("engine") else None
            problems += engine_problems(command, want_engine, ran, err)

        kinds = " ".join(get("native")).split()
        if kinds:
            want_native = int((get("native exit") or ["0"])[-1])
            problems += check_native(a.quib, prog, args, tmp, env, timeout, kinds, want_out, want_native,
                                     [subst(s) for s in get("native stderr")])

        unit = None
        if (get("wasm") or [""])[-1] == "run":
            want_wasm = int((get("wasm exit") or ["0"])[-1])
            found, unit = check_wasm(a.quib, prog, args, tmp, env, timeout, want_out, want_wasm,
                                     [subst(s) for s in get("wasm stderr")])
            problems += found

        warnings = 0
        if command_word(args) in BUILDING_COMMANDS and (get("unit") or [""])[-1] != "skip":
            found, warnings = check_unit(a.quib, prog, args, tmp, env, timeout, unit, built=ran == "build")
            problems += found

        if command_word(args) == "FMT" and code == 0 and "-e" not in args and "--expr" not in args:
            again = os.path.join(tmp, "fmt_output.quib")
            with open(again, "w", encoding="utf-8", errors="surrogateescape") as f:
                f.write(out)
            c3, f3, e3 = run([a.quib, "--syntax=1", "FMT", again], tmp, env, b"", timeout)
            if c3 != 0 or f3 != out:
                problems.append("FMT of FMT's output differs:\n--- once\n" + out + "--- twice\n" + f3 + e3 + "---")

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
            elif command_word(args) in BUILDING_COMMANDS and not runs_on_play(args, env):
                problems += check_formatted_runs(a.quib, prog, args, f1, tmp, env, stdin, timeout, code, out, ran)

        if problems:
            print(f"FAIL {a.program}")
            print("command:", " ".join([a.quib] + args))
            for p in problems:
                print(p)
            if err:
                print("--- stderr\n" + err)
            return 1
        print(f"ok {a.program}")
        if warnings:
            print(f"note: the C unit has {warnings} -Wall warning(s)")
        return 0


if __name__ == "__main__":
    sys.exit(main())
