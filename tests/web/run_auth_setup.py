#!/usr/bin/env python3
"""A program that uses accounts but never calls authInit builds with a
warning on the line of the first use, in the words of its own syntax, naming
the missing set-up step; so does one that checks logins or CSRF tokens but
never calls login, which alone gives a session. The same programs with
authInit and a login build without one.

  run_auth_setup.py --quib QUIB
"""
import argparse
import concurrent.futures
import os
import subprocess
import sys
import tempfile

V2_HEAD = 'import "std/server"\nimport "std/http"\nimport "std/auth"\nimport "std/sqlite"\n'
CONV_HEAD = "IMPORT std/server\nIMPORT std/http\nIMPORT std/auth\n"
V2_STEP = 'call `authInit(db)` on the accounts database (`import "std/auth"`) before serving'
CONV_STEP = "call authInit(db) on the accounts database (IMPORT std/auth) before serving"
NEEDS = " needs the account tables, but the program never calls %s — every sign-up and login fails; "
SESSION = (" needs a signed-in session, but the program never calls %s — nobody gets one, so it fails every time; "
           "sign users in with %s in a handler")
V2_SESSION = SESSION % ("`login`", "`login`")

# (file name, program, line of the warning, what it names, set-up step);
# line 0: no warning.
ROWS = [
    ("signup.qb", V2_HEAD + '\n// a sign-up\nfn signup(req: Request) {\n  let db = openDatabase("app.db")\n'
     '  let id = createAccount(db, "ada@example.com", "correct-horse")\n  reply(req, 200, "text/plain", id)\n}\n',
     9, "`createAccount`", V2_STEP),
    ("guard.qb", V2_HEAD + 'fn note(req: Request) {\n  let db = openDatabase("app.db")\n  require login on req with db\n'
     '  reply(req, 200, "text/plain", "noted")\n}\n', 7, "`require login`", V2_STEP),
    ("csrf.quib", CONV_HEAD + 'THIS IS FUNCTION note WITH req AS REQUEST DO\n'
     '  MY NAME IS db SET TO __quib_db_open("app.db")\n  REQUIRE CSRF ON req WITH db\n'
     '  ASK reply WITH req, 200, "text/plain", "noted"\nEND FUNCTION\n', 6, "REQUIRE CSRF", CONV_STEP),
    ("quiet.quib", CONV_HEAD + 'THIS IS FUNCTION note WITH req AS REQUEST DO\n'
     '  MY NAME IS db SET TO __quib_db_open("app.db")\n  REQUIRE LOGIN ON req WITH db\n  SAY "noted"\nEND FUNCTION\n',
     6, "REQUIRE LOGIN", CONV_STEP),
    ("token.quib", CONV_HEAD + 'THIS IS FUNCTION form WITH req AS REQUEST DO\n'
     '  MY NAME IS db SET TO __quib_db_open("app.db")\n  MY NAME IS t SET TO ASK csrfToken WITH db, req\n'
     '  ASK reply WITH req, 200, "text/plain", t\nEND FUNCTION\n', 6, "csrfToken", CONV_STEP),
    ("ready.qb", V2_HEAD + 'let accounts = openDatabase("app.db")\nauthInit(accounts)\n'
     'fn signup(req: Request) {\n  let db = openDatabase("app.db")\n'
     '  let id = createAccount(db, "ada@example.com", "correct-horse")\n  reply(req, 200, "text/plain", id)\n}\n',
     0, "", ""),
    ("ready.quib", CONV_HEAD + 'MY NAME IS accounts SET TO __quib_db_open("app.db")\nASK authInit WITH accounts\n'
     'THIS IS FUNCTION note WITH req AS REQUEST DO\n  MY NAME IS db SET TO __quib_db_open("app.db")\n'
     '  REQUIRE LOGIN ON req WITH db\n  MY NAME IS uid SET TO ASK login WITH db, "a@b.c", "password"\n'
     '  ASK reply WITH req, 200, "text/plain", "noted"\nEND FUNCTION\n', 0, "", ""),
    ("nologin.quib", CONV_HEAD + 'MY NAME IS accounts SET TO __quib_db_open("app.db")\nASK authInit WITH accounts\n'
     'THIS IS FUNCTION note WITH req AS REQUEST DO\n  MY NAME IS db SET TO __quib_db_open("app.db")\n'
     '  REQUIRE CSRF ON req WITH db\n  ASK reply WITH req, 200, "text/plain", "noted"\nEND FUNCTION\n',
     8, "REQUIRE CSRF", SESSION % ("login", "login")),
    ("nologin.qb", V2_HEAD + 'let accounts = openDatabase("app.db")\nauthInit(accounts)\n'
     'fn me(req: Request) {\n  let db = openDatabase("app.db")\n  if loggedIn(db, req) {\n'
     '    reply(req, 200, "text/plain", "you")\n  }\n}\n', 9, "`loggedIn`", V2_SESSION),
    # A route that requires a login in a program without account tables.
    ("route.qb", V2_HEAD + 'raw """\nROUTES DO\n  GET "/me" HANDLE me REQUIRES AUTH\nEND ROUTES\n"""\n'
     'fn me(req: Request) {\n  reply(req, 200, "text/plain", "you")\n}\n', 7,
     'the route GET "/me" requires a login (REQUIRES AUTH)', ", but the program never calls `authInit` — nobody can "
     "sign in, so it answers 401 to every request; " + V2_STEP),
    ("route.quib", CONV_HEAD + 'ROUTES DO\n  GET "/me" HANDLE me REQUIRES AUTH\nEND ROUTES\n'
     'THIS IS FUNCTION me WITH req AS REQUEST DO\n  ASK reply WITH req, 200, "text/plain", "you"\nEND FUNCTION\n', 5,
     'ROUTE GET "/me" REQUIRES AUTH', ", but the program never calls authInit — nobody can sign in, so it answers 401 "
     "to every request; " + CONV_STEP),
]


def check(quib, tmp, name, text, line, what, step):
    """What is wrong with the Build of one row ("" when nothing)."""
    where = os.path.join(tmp, name.replace(".", "_"))
    os.mkdir(where)
    with open(os.path.join(where, name), "w") as f:
        f.write(text)
    syntax = ["--syntax=1"] if name.endswith(".quib") else []
    r = subprocess.run([quib] + syntax + ["BUILD", name, "-o", "app"], cwd=where, capture_output=True, text=True)
    warnings = [ln for ln in r.stderr.splitlines() if "Build warning" in ln]
    never = "`authInit`" if name.endswith(".qb") else "authInit"
    needs = "" if step.startswith((" needs", ", but")) else NEEDS % never
    want = ["Build warning on line %d: %s%s%s" % (line, what, needs, step)] if line else []
    if r.returncode != 0 or warnings != want:
        return "%s: status %d, warnings %r, wanted %r\n%s" % (name, r.returncode, warnings, want, r.stderr[-1500:])
    return ""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quib", required=True)
    quib = os.path.abspath(ap.parse_args().quib)
    with tempfile.TemporaryDirectory() as tmp:
        # Each program is built (cc too) in a folder of its own, a few at once.
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            bad = [b for b in pool.map(lambda row: check(quib, tmp, *row), ROWS) if b]
    for b in bad:
        print("FAIL " + b)
    if not bad:
        print("ok: %d programs, each warned where it uses accounts without authInit or login" % len(ROWS))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
