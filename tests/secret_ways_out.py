#!/usr/bin/env python3
"""Every way a SECRET can leave a program, through the real quib.

Each row is a few lines of a program that let the secret `pin` out one way.
With `pin` a plain SECRET cell, the Build must refuse the row with the
secret-access message naming the word it quotes and the way out (with the
calls it goes through). With `pin` scoped by WATCH … FOR CURRENT USER, every
row is accepted: all rows together make one program that is built, compiled
and run; each row prints what it shows (or writes) and the audit of who saw
`pin` grows by the number of times the row showed it. The programs are
compiled by the harness's cc (tests/fast_hash_cc.py), so the account they
make hashes its password at the smallest cost, which the program shows.

  secret_ways_out.py --quib out/quib
"""
import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fast_hash_cc import fast_hash_env  # noqa: E402

# name, declarations (anywhere in the program), main-program lines, the word
# the refusal quotes, the way it names, what the scoped run prints, and how
# many audit records the row adds.
ROWS = [
    ("say", "", ["SAY \"pin: \" AND pin"], "pin", "SAY", "pin: 4321", 1),
    ("method", """BLUEPRINT Box DO
  HAS name AS TEXT
  HAS tags AS LIST
  METHOD show WITH what AS TEXT DO
    SAY "box " AND what
  END METHOD
  METHOD keep WITH what AS TEXT DO
    SET SELF.name TO what
  END METHOD
END BLUEPRINT""", ["MY NAME IS b SET TO NEW Box", "ASK b TO show WITH pin"], "pin", "SAY through show",
     "box 4321", 1),
    ("field a method stored", "", ["MY NAME IS c SET TO NEW Box", "ASK c TO keep WITH pin", "SAY c.name"],
     "c.name", "SAY", "4321", 1),
    ("a list field sharing storage", "", ["MY NAME IS d SET TO NEW Box", "MY NAME IS ts SET TO d.tags",
                                          "ADD pin TO ts", "SAY ITEM 0 OF d.tags"], "d.tags", "SAY", "4321", 1),
    ("list item", "", ["MY NAME IS xs AS LIST", "ADD \"x\" TO xs", "SET ITEM 0 OF xs TO pin",
                       "SAY ITEM 0 OF xs"], "xs", "SAY", "4321", 1),
    ("a list sharing storage", "", ["MY NAME IS ws AS LIST", "MY NAME IS ys SET TO ws", "ADD pin TO ys",
                                    "SAY ITEM 0 OF ws"], "ws", "SAY", "4321", 1),
    ("a list a function filled", """THIS IS FUNCTION fill WITH into AS LIST DO
  ADD pin TO into
END FUNCTION""", ["MY NAME IS zs AS LIST", "ASK fill WITH zs", "FOR EACH z IN zs DO", "SAY \"z \" AND z",
                  "END FOR"], "z", "SAY", "z 4321", 1),
    ("map item", "", ["MY NAME IS m AS MAP", "PUT \"k\" TO pin IN m", "SAY GET \"k\" FROM m"], "m", "SAY",
     "4321", 1),
    ("problem text", "", ["ATTEMPT", "GIVE UP WITH \"bad \" AND pin", "OTHERWISE WITH why",
                          "SAY \"why \" AND why", "END ATTEMPT"], "pin", "GIVE UP", "why bad 4321", 2),
    ("function result", """THIS IS FUNCTION give RETURNS TEXT DO
  GIVE BACK "<" AND pin AND ">"
END FUNCTION""", ["SAY ASK give"], "pin", "SAY", "<4321>", 1),
    ("function declared after its caller", """THIS IS FUNCTION first WITH x AS TEXT DO
  ASK second WITH x
END FUNCTION
THIS IS FUNCTION second WITH y AS TEXT DO
  SAY "second " AND y
END FUNCTION""", ["ASK first WITH pin"], "pin", "SAY through second through first", "second 4321", 1),
    ("library call", "", ["SET ok TO ASK writeFile WITH \"pin.txt\", pin",
                          "SAY \"file \" AND ASK readFile WITH \"pin.txt\""],
     "pin", "go out through writeFile", "file 4321", 1),
    ("native helper", "", ["SET ok TO __quib_write_file(\"pin2.txt\", pin)",
                           "SAY \"file2 \" AND ASK readFile WITH \"pin2.txt\""],
     "pin", "go out through __quib_write_file", "file2 4321", 1),
    ("SQL text", "", ["SET ok TO ASK runSql WITH db, \"CREATE TABLE t(v TEXT)\"",
                      "SET ok TO ASK runSql WITH db, \"INSERT INTO t VALUES('\" AND pin AND \"')\"",
                      "SAY \"rows \" AND ASK querySql WITH db, \"SELECT count(*) FROM t\""],
     "pin", "go out through runSql", "rows 1", 1),
    ("derived cell over a list cell", "", ["REMEMBER held AS LIST", "ADD pin TO held",
                                           "THE counted IS HOW MANY IN held", "SAY counted"], "counted", "SAY",
     "1", 1),
    ("plain cell changed", "", ["REMEMBER label AS \"\"", "CHANGE label TO pin", "SAY label"], "label", "SAY",
     "4321", 1),
    ("comparison", "", ["SAY (pin EQUALS \"4321\")"], "pin", "SAY", "true", 1),
    ("arithmetic over a container", "", ["MY NAME IS ns AS LIST", "ADD pin TO ns",
                                         "SAY (HOW MANY IN ns) MULTIPLIED BY 2"], "ns", "SAY", "2", 1),
    ("a handler's variable", "", ["MY NAME IS matched SET TO 1 EQUALS 2", "REMEMBER poke AS 0",
                                  "WHEN REACTIVE poke CHANGES DO", "SET matched TO pin EQUALS \"4321\"",
                                  "END WHEN REACTIVE", "CHANGE poke TO 1", "SAY matched"], "matched", "SAY", "true",
     1),
    ("two handlers in a row", "", ["MY NAME IS passed SET TO 1 EQUALS 2", "MY NAME IS passed2 SET TO 1 EQUALS 2",
                                   "REMEMBER nudge AS 0", "WHEN REACTIVE nudge CHANGES DO",
                                   "SET passed TO pin EQUALS \"4321\"", "END WHEN REACTIVE",
                                   "WHEN REACTIVE nudge CHANGES DO", "SET passed2 TO passed", "END WHEN REACTIVE",
                                   "CHANGE nudge TO 1", "SAY passed2"], "passed2", "SAY", "true", 1),
    ("test name", "", ["TEST pin DO", "MAKE SURE 1 EQUALS 1", "END TEST"], "pin", "TEST", "TEST 4321\n  ok", 1),
]

# Imports and the accounts that make `pin` ada's and ada the current user.
HEAD = """IMPORT std/sqlite
IMPORT std/auth
IMPORT std/files
MY NAME IS db AS DATABASE SET TO ASK openDatabase WITH ":memory:"
MY NAME IS ok SET TO ASK authInit WITH db
"""
SCOPE = """MY NAME IS ada SET TO ASK createAccount WITH db, "ada@example.com", "ada-password"
SAY ASK querySql WITH db, "SELECT substr(pass, 1, instr(pass, 'p=1$') + 3) FROM quib_users"
SET ok TO ASK grantSecret WITH db, "pin", ada
SET ok TO ASK runSql WITH db, "CREATE TABLE pins(user_id TEXT, pin TEXT)"
SET ok TO ASK runSql WITH db, "INSERT INTO pins SELECT id, '4321' FROM quib_users WHERE email = 'ada@example.com'"
SET ok TO ASK assumeUser WITH ada
WATCH pin FROM db AS "SELECT pin FROM pins WHERE user_id = ?" FOR CURRENT USER
"""
# The cost the stored hash names: Argon2id's smallest.
FAST_HASH = "$argon2id$v=19$m=8,t=1,p=1$"
SEEN = "SAY \"seen \" AND ASK querySql WITH db, \"SELECT count(*) FROM quib_saw WHERE field = 'pin'\""
MESSAGE = ("SECRET '{word}' can only {way} when WATCH … FOR CURRENT USER scopes it — "
           "unauthorized access is a compile error")


def declarations(upto):
    """Every row's declarations up to and including row `upto` (later rows use
    earlier rows' blueprints)."""
    return "\n".join(r[1] for r in ROWS[: upto + 1] if r[1])


def run(quib, tmp, name, text, command):
    path = os.path.join(tmp, name + ".quib")
    with open(path, "w") as f:
        f.write(text)
    env = fast_hash_env(os.environ, tmp)
    return subprocess.run([quib, "--syntax=1", command, path], cwd=tmp, capture_output=True, text=True,
                          env=env, timeout=300)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quib", required=True)
    quib = os.path.abspath(ap.parse_args().quib)
    failures = []
    with tempfile.TemporaryDirectory(prefix="quib-secret-") as tmp:
        # Refused: `pin` is a plain SECRET cell; IR runs the whole Build.
        for i, (name, _, lines, word, way, _, _) in enumerate(ROWS):
            text = HEAD + "SECRET REMEMBER pin AS \"1234\"\n" + "\n".join(lines) + "\n" + declarations(i) + "\n"
            r = run(quib, tmp, "refused%d" % i, text, "IR")
            want = MESSAGE.format(word=word, way=way)
            if r.returncode != 2 or want not in r.stderr:
                failures.append("%s: not refused with\n  %s\n  exit %d: %s" % (name, want, r.returncode,
                                                                           r.stderr.strip()))
        # Accepted and audited: every row in one program.
        body, expected, seen = [], [FAST_HASH], 1  # the WATCH's own read is the first
        for name, _, lines, _, _, out, audits in ROWS:
            seen += audits
            body += lines + [SEEN]
            expected += out.split("\n") + ["seen %d" % seen]
        text = (HEAD + "SECRET REMEMBER pin AS \"\"\n" + SCOPE + "\n".join(body) + "\n" +
                declarations(len(ROWS) - 1) + "\n")
        r = run(quib, tmp, "scoped", text, "SHOW")
        got = r.stdout.splitlines()
        if r.returncode != 0 or "SHOW via Build" not in r.stderr:
            failures.append("scoped program: exit %d\n%s" % (r.returncode, r.stderr.strip()))
        elif got != expected:
            for i, (g, w) in enumerate(zip(got + [""] * len(expected), expected)):
                if g != w:
                    failures.append("scoped program, line %d: printed %r, expected %r" % (i + 1, g, w))
                    break
    for f in failures:
        print("FAIL " + f)
    print("%d passed, %d failed" % (len(ROWS) + 1 - len(failures), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
