#!/usr/bin/env python3
"""MIGRATE from several processes at once: builds tests/db/migrate_race.quib
with the real quib, then, round after round, starts eight copies together
on one fresh database (a SQLite file, then a private PostgreSQL database when
PostgreSQL is installed: tests/pg_server.py). Each step must have run exactly
once, every copy must end at version 3, and none may report a failed step.

  run_migrate_race.py --quib QUIB [--rounds N]
"""
import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from pg_server import PgServer, installed  # noqa: E402

COPIES = 8


def race(exe, env, cwd, count_rows):
    procs = [subprocess.Popen([exe], cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
             for _ in range(COPIES)]
    problems = []
    for p in procs:
        out, err = p.communicate(timeout=120)
        if p.returncode != 0 or out.strip() != "version 3" or "fail" in out:
            problems.append("a copy said %r (status %d): %s" % (out, p.returncode, err.strip()[:300]))
    rows = count_rows()
    if rows != "1|1\n2|1\n3|1":
        problems.append("steps ran (step|times): %r" % rows)
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quib", required=True)
    ap.add_argument("--rounds", type=int, default=6)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        exe = os.path.join(tmp, "migrate")
        b = subprocess.run([os.path.abspath(a.quib), "--syntax=1", "BUILD", os.path.join(HERE, "migrate_race.quib"),
                            "-o", exe], capture_output=True, text=True, cwd=tmp)
        if b.returncode != 0:
            print("BUILD failed:\n" + b.stdout + b.stderr)
            return 1
        failed = []
        count = "SELECT step, COUNT(*) FROM ran GROUP BY step ORDER BY step"
        for r in range(a.rounds):
            path = os.path.join(tmp, "race%d.db" % r)

            def sqlite_rows(path=path):
                q = subprocess.run(["sqlite3", "-separator", "|", path, count], capture_output=True, text=True)
                return q.stdout.strip()
            failed += ["sqlite round %d: %s" % (r, p) for p in race(exe, dict(os.environ, QUIB_DB=path), tmp,
                                                                   sqlite_rows)]
        if installed():
            with PgServer() as pg:
                for r in range(a.rounds):
                    name = "race%d" % r
                    pg.create(name)

                    def pg_rows(name=name):
                        q = subprocess.run(pg.psql().split() + [name, "-c", count], capture_output=True, text=True)
                        return q.stdout.strip()
                    failed += ["pg round %d: %s" % (r, p) for p in race(exe, dict(os.environ, QUIB_DB=pg.uri(name)),
                                                                       tmp, pg_rows)]
        else:
            print("PostgreSQL is not installed: the SQLite rounds only")
        for f in failed:
            print("FAIL " + f)
        return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
