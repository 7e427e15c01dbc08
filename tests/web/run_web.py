#!/usr/bin/env python3
"""Builds one web program with the real quib, serves it on a free loopback
port and drives it with curl.

Directives (`//` comment lines of the program):

  // step: CLIENT METHOD PATH [-> STATUS [BODY]]
        one request through curl; CLIENT names a cookie jar (clients keep
        their own sessions). Requests joined by " ;; " run in one curl
        process, one right after the other. Options between PATH and "->":
          form NAME=VALUE     a form field (urlencoded, may repeat)
          data TEXT           the body as written (a form's type); "*N" is
                              N bytes of "x"
          header NAME:VALUE   a request header (Transfer-Encoding:chunked
                              sends the body in chunks)
        BODY, when given, must be the whole response body; "~TEXT" means the
        body holds TEXT; "!TEXT" means it does not.
        {NAME} in a step is replaced by a value saved before.
  // save: NAME          the previous step's body is kept as {NAME}
  // background: CLIENT METHOD PATH [-> STATUS [BODY]]
                         a request like a step's that is not waited for
                         (an event stream); it is checked after the last step
  // sleep: SECONDS      waits (a LIMIT's window passing)
  // copy cookies: FROM TO
                         client TO gets a copy of FROM's cookie jar as it
                         stands now (a cookie someone kept before a logout)
  // sql: FILE STATEMENT sqlite3 runs STATEMENT on the server's database FILE
                         (in its working directory) between two steps; the
                         step fails when sqlite3 does
  // expect: TEXT        one line of the program's standard output, in order;
                         it must print exactly these once it has served
  // env: NAME=VALUE     an environment variable for the server
  // stderr: TEXT        the server's standard error holds this text
  // stderr lacks: TEXT  … and never this text
  // build stderr: TEXT  BUILD's standard error holds this text (a warning)
  // build stderr lacks: TEXT  … and never this text
  // database: postgres  a private PostgreSQL server is started for the
                         program (tests/pg_server.py), which finds its URI in
                         QUIB_DB; without PostgreSQL the test is skipped (77)
  // upstream: PATH TEXT a file holding TEXT that a plain file server
                         (python3 -m http.server, started first on its own
                         free port) serves at /PATH; the program finds the
                         server's address in QUIB_TEST_UPSTREAM. TEXT "*N" is
                         N bytes of "x".

A program without steps need not listen: it runs to its end.
With QUIB_WEB_ASAN=1 the server is compiled with ASan and UBSan. Servers are
compiled with the harness's cc (tests/fast_hash_cc.py): passwords are hashed
at the smallest cost, so that sign-ups and logins stay quick.

The program serves a fixed number of requests (SERVE ROUTES ... WITH n), so
it ends by itself after the last step; the port comes from QUIB_HTTP_PORT.

  run_web.py --quib QUIB PROGRAM
"""
import argparse
import http.client
import os
import shlex
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from fast_hash_cc import fast_hash_env  # noqa: E402
from pg_server import PgServer  # noqa: E402


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_listening(port, proc, timeout=20.0):
    end = time.time() + timeout
    while time.time() < end:
        if proc.poll() is not None:
            return False
        try:
            socket.create_connection(("127.0.0.1", port), 0.2).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def syntax_of(program):
    """A .qb program is read as syntax v2, the others as conversational."""
    return [] if program.endswith(".qb") else ["--syntax=1"]


def serve_program(quib, program, tmp, env=None):
    """Builds program with the real quib into tmp and starts it on a free
    port: (process, port), or (None, why) when it was not built or did not
    start."""
    exe = os.path.join(tmp, "app")
    b = subprocess.run([os.path.abspath(quib)] + syntax_of(program) + ["BUILD", program, "-o", exe], capture_output=True,
                       text=True, cwd=tmp)
    if b.returncode != 0:
        return None, "BUILD failed:\n" + b.stdout + b.stderr
    port = free_port()
    proc = subprocess.Popen([exe], cwd=tmp, env=dict(os.environ, QUIB_HTTP_PORT=str(port), **(env or {})),
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if not wait_listening(port, proc):
        proc.kill()
        return None, "the server did not start: " + proc.communicate()[1][-2000:]
    return proc, port


FORM = {"Content-Type": "application/x-www-form-urlencoded"}


def ask(port, method, path, body=None, headers=None, timeout=30):
    """One request to the server on port, on a connection of its own:
    (status, body, Set-Cookie header, seconds taken); status None, and the
    error as the body, when the connection failed or timed out."""
    start = time.time()
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        c.request(method, path, body, headers or {})
        r = c.getresponse()
        return r.status, r.read().decode(errors="replace"), r.getheader("Set-Cookie") or "", time.time() - start
    except OSError as e:
        return None, str(e), "", time.time() - start
    finally:
        c.close()


def post(port, path, form, headers=None, timeout=30):
    """ask() for a POST of a form: a dict of fields, or the encoded text
    (str or bytes) as it is."""
    if isinstance(form, dict):
        form = urllib.parse.urlencode(form)
    return ask(port, "POST", path, form, dict(FORM, **(headers or {})), timeout)


def parse(path):
    steps, expect, env, upstream = [], [], {}, []
    other = {"stderr": [], "stderr lacks": [], "build stderr": [], "build stderr lacks": [], "database": []}
    for line in open(path, encoding="utf-8"):
        line = line.rstrip("\n")
        for key in ("step", "save", "sleep", "copy cookies", "sql", "expect", "env", "upstream", "background",
                    "build stderr lacks", "build stderr", "stderr lacks", "stderr", "database"):
            tag = "// %s:" % key
            if line.startswith(tag):
                val = line[len(tag):].strip() if key != "expect" else line[len(tag) + 1:]
                if key == "expect":
                    expect.append(val)
                elif key == "env":
                    k, _, v = val.partition("=")
                    env[k] = v
                elif key == "upstream":
                    upstream.append(val.split(" ", 1))
                elif key in other:
                    other[key].append(val)
                else:
                    steps.append((key, val))
                break
    return steps, expect, env, upstream, other


def start_upstream(files, root):
    """A plain file server of the files, or None when there are none."""
    if not files:
        return None, None
    for rel, text in files:
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write("x" * int(text[1:]) if text.startswith("*") else text)
    port = free_port()
    proc = subprocess.Popen([sys.executable, "-m", "http.server", "--bind", "127.0.0.1", "--directory", root,
                             str(port)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not wait_listening(port, proc):
        proc.kill()
        raise SystemExit("the upstream file server did not start")
    return proc, "http://127.0.0.1:%d" % port


END = "--quib-step-end--"


def one_request(spec, port, jars):
    """curl arguments of one request, and what it must answer."""
    want = None
    if " -> " in spec:
        spec, want = spec.split(" -> ", 1)
    words = shlex.split(spec)
    client, method, path = words[0], words[1], words[2]
    jar = jars.setdefault(client, os.path.join(jars["_dir"], "jar_" + client))
    args = ["-s", "-S", "-o", "-", "-w", "\n%{http_code}\n" + END + "\n", "-X", method, "-b", jar, "-c", jar,
            "--max-time", "20"]
    i = 3
    while i < len(words):
        if words[i] == "form":
            args += ["--data-urlencode", words[i + 1]]
        elif words[i] == "data":
            text = words[i + 1]
            if text.startswith("*"):
                big = os.path.join(jars["_dir"], "body_" + text[1:])
                with open(big, "w", encoding="utf-8") as f:
                    f.write("x" * int(text[1:]))
                text = "@" + big
            args += ["--data-binary", text]
        elif words[i] == "header":
            args += ["-H", words[i + 1]]
        else:
            raise SystemExit("bad step option %r" % words[i])
        i += 2
    return args + ["http://127.0.0.1:%d%s" % (port, path)], want


def check(body, status, want):
    if want is None:
        return None
    parts = want.split(" ", 1)
    if status != parts[0]:
        return "status %s, wanted %s (body %r)" % (status, parts[0], body)
    if len(parts) > 1:
        w = parts[1]
        ok = (w[1:] in body) if w.startswith("~") else (w[1:] not in body) if w.startswith("!") else body == w
        if not ok:
            return "body %r, wanted %r" % (body, w)
    return None


def start_step(spec, port, jars, saved, beside=False):
    """One step's curl process: requests joined by " ;; " go through it one
    after the other, so they follow each other closely. A step that runs
    beside others (beside) works on copies of the cookie jars: curl empties
    a jar for a moment when it ends, so a curl starting meanwhile could find
    its client logged out."""
    if beside:
        own = {"_dir": jars["_dir"]}
        for client in {piece.split()[0] for piece in spec.split(" ;; ")}:
            fd, own[client] = tempfile.mkstemp(prefix="jar_%s_" % client, dir=jars["_dir"])
            os.close(fd)
            if os.path.exists(jars.get(client, "")):
                shutil.copyfile(jars[client], own[client])
        jars = own
    for k, v in saved.items():
        spec = spec.replace("{%s}" % k, v)
    cmd, wants = ["curl"], []
    for n, piece in enumerate(spec.split(" ;; ")):
        args, want = one_request(piece, port, jars)
        cmd += (["--next"] if n else []) + args
        wants.append(want)
    return subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True), wants


def finish_step(proc, wants):
    """The last body of a step, and what was wrong with its answers."""
    outs = proc.communicate()[0].split("\n" + END + "\n")
    body, errors = "", []
    for n, want in enumerate(wants):
        text = outs[n] if n < len(outs) else ""
        body, _, status = text.rpartition("\n")
        err = check(body, status, want)
        if err:
            errors.append(err)
    return body, "; ".join(errors) or None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quib", required=True)
    ap.add_argument("program")
    a = ap.parse_args()
    a.quib, a.program = os.path.abspath(a.quib), os.path.abspath(a.program)
    steps, expect, env_extra, files, other = parse(a.program)
    if other["database"] == ["postgres"]:
        with PgServer() as pg:
            pg.create("web")
            env_extra["QUIB_DB"] = pg.uri("web")
            return serve(a, steps, expect, env_extra, files, other)
    return serve(a, steps, expect, env_extra, files, other)


def serve(a, steps, expect, env_extra, files, other):
    with tempfile.TemporaryDirectory() as tmp:
        exe = os.path.join(tmp, "app")
        build_env = fast_hash_env(os.environ, tmp)
        b = subprocess.run([a.quib] + syntax_of(a.program) + ["BUILD", a.program, "-o", exe], capture_output=True,
                           text=True, cwd=tmp, env=build_env)
        if b.returncode != 0:
            print("BUILD failed:\n" + b.stdout + b.stderr)
            return 1
        for text in other["build stderr"]:
            if text not in b.stderr:
                print("BUILD's standard error lacks %r:\n%s" % (text, b.stderr))
                return 1
        for text in other["build stderr lacks"]:
            if text in b.stderr:
                print("BUILD's standard error holds %r:\n%s" % (text, b.stderr))
                return 1
        if os.environ.get("QUIB_WEB_ASAN"):
            # The same unit with ASan and UBSan, with BUILD's own defines and
            # libraries (a longer run, for checking by hand).
            line = next((ln for ln in b.stderr.splitlines() if ln.startswith("Build: cc ")), "")
            words = shlex.split(line[len("Build: "):])
            flags = [w for w in words if w.startswith(("-D", "-I", "-l"))]
            c = subprocess.run(["cc", "-std=gnu11", "-O0", "-g", "-fsanitize=address,undefined",
                                "-fno-sanitize-recover=undefined", "-o", exe, exe + ".quib.c"] + flags,
                               capture_output=True, text=True, env=build_env)
            if c.returncode != 0:
                print("sanitized compile failed:\n" + c.stderr)
                return 1
        port = free_port()
        env = dict(os.environ, QUIB_HTTP_PORT=str(port))
        env.update(env_extra)
        upstream, base = start_upstream(files, os.path.join(tmp, "upstream"))
        if base:
            env["QUIB_TEST_UPSTREAM"] = base
        out = open(os.path.join(tmp, "stdout"), "w+")
        proc = subprocess.Popen([exe], stdout=out, stderr=subprocess.PIPE, text=True, cwd=tmp, env=env)
        errors = []
        if steps and not wait_listening(port, proc):
            errors.append("the server did not start")
        jars, saved, last, background = {"_dir": tmp}, {}, "", []
        for kind, val in steps if not errors else []:
            if kind == "sleep":
                time.sleep(float(val))
                continue
            if kind == "save":
                saved[val] = last
                continue
            if kind == "copy cookies":
                src, dst = val.split()
                if not os.path.exists(jars.get(src, "")):
                    errors.append("copy cookies %r: client %s has no cookie jar yet" % (val, src))
                    continue
                shutil.copyfile(jars[src], jars.setdefault(dst, os.path.join(tmp, "jar_" + dst)))
                continue
            if kind == "sql":
                db, _, statement = val.partition(" ")
                q = subprocess.run(["sqlite3", "-bail", "-cmd", ".timeout 5000", db, statement], cwd=tmp, capture_output=True, text=True)
                if q.returncode != 0:
                    errors.append("sql %r: %s" % (val, q.stderr.strip()))
                continue
            if kind == "background":
                background.append((val, start_step(val, port, jars, saved, beside=True)))
                continue
            last, err = finish_step(*start_step(val, port, jars, saved))
            if err:
                errors.append("step %r: %s" % (val, err))
        for val, started in background:
            err = finish_step(*started)[1]
            if err:
                errors.append("background %r: %s" % (val, err))
        try:
            _, stderr = proc.communicate(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
            _, stderr = proc.communicate()
            errors.append("the server did not stop after its requests")
        if upstream:
            upstream.kill()
            upstream.wait()
        out.seek(0)
        lines = out.read().splitlines()
        if lines != expect:
            errors.append("standard output:\n  " + "\n  ".join(lines) + "\nwanted:\n  " + "\n  ".join(expect) +
                          "\nstandard error:\n" + (stderr or "")[-3000:])
        if proc.returncode not in (0, None) and not errors:
            errors.append("exit status %s: %s" % (proc.returncode, stderr))
        for text in other["stderr"]:
            if text not in (stderr or ""):
                errors.append("standard error lacks %r:\n%s" % (text, (stderr or "")[-3000:]))
        for text in other["stderr lacks"]:
            if text in (stderr or ""):
                errors.append("standard error holds %r:\n%s" % (text, (stderr or "")[-3000:]))
        for e in errors:
            print("FAIL " + e)
        return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
