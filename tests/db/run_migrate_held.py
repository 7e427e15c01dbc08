#!/usr/bin/env python3
"""The moment a migration race turns on, reached every time: two copies of
tests/db/migrate_held.quib (built with the real quib) start on one database
while this test holds the lock that a step takes before it reads the
version again. Both copies read version 0 and wait for the lock; only once
both are seen waiting is it let go. The first to get it applies step 1; the
second must find version 1 there and skip the step. A step applied twice
shows as two rows of it, though both copies end at version 2 and report no
failure.

On SQLite the lock is the file's write lock (BEGIN IMMEDIATE from Python's
sqlite3), and a copy waits in its busy handler, seen in /proc as sleeping in
clock_nanosleep; on PostgreSQL (a private server, tests/pg_server.py, when
installed) it is the version table's EXCLUSIVE lock held by a psql session,
and a waiting copy shows in pg_stat_activity.

  run_migrate_held.py --quib QUIB
"""
import argparse
import os
import sqlite3
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from pg_server import PgServer, installed  # noqa: E402

COPIES = 2
SETUP = "CREATE TABLE ran(step INTEGER); CREATE TABLE quib_schema_version(version INTEGER NOT NULL)"
COUNT = "SELECT step, COUNT(*) FROM ran GROUP BY step ORDER BY step"


def start(exe, env, cwd):
    return [subprocess.Popen([exe], cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            for _ in range(COPIES)]


def until(what, test, procs, timeout=4.5):
    """Polls test until it holds; a copy that ended, or the time running
    out, is a failure (the copies give up waiting for the lock after 5 s)."""
    end = time.time() + timeout
    while time.time() < end:
        if test():
            return None
        for p in procs:
            if p.poll() is not None:
                return "a copy ended before %s: %r" % (what, p.communicate())
        time.sleep(0.005)
    return "not within %.0f s: %s" % (timeout, what)


def finish(procs, rows):
    problems = []
    for p in procs:
        out, err = p.communicate(timeout=60)
        if p.returncode != 0 or out.strip() != "version 2" or "fail" in out:
            problems.append("a copy said %r (status %d): %s" % (out, p.returncode, err.strip()[:300]))
    got = rows()
    if got != "1|1\n2|1":
        problems.append("steps ran (step|times): %r" % got)
    return problems


def sleeping(pid):
    """Is the process waiting in clock_nanosleep (its busy handler)?"""
    try:
        with open("/proc/%d/syscall" % pid) as f:
            return f.read().split()[0] == "230"
    except (OSError, IndexError):
        return False


def sqlite_round(exe, tmp):
    path = os.path.join(tmp, "held.db")
    with sqlite3.connect(path) as c:
        c.executescript(SETUP)
    holder = sqlite3.connect(path, isolation_level=None)
    holder.execute("BEGIN IMMEDIATE")
    procs = start(exe, dict(os.environ, QUIB_DB=path), tmp)
    # Waiting means sleeping again and again: seen three times in a row.
    seen = {p.pid: 0 for p in procs}

    def waiting():
        for p in procs:
            seen[p.pid] = seen[p.pid] + 1 if sleeping(p.pid) else 0
        return all(n >= 3 for n in seen.values())
    late = until("both copies wait for the write lock", waiting, procs)
    holder.execute("ROLLBACK")
    holder.close()

    def rows():
        q = subprocess.run(["sqlite3", "-separator", "|", path, COUNT], capture_output=True, text=True)
        return q.stdout.strip()
    return ([late] if late else []) + finish(procs, rows)


def pg_round(exe, tmp, pg):
    pg.create("held")
    psql = pg.psql().split() + ["held"]
    r = subprocess.run(psql + ["-c", SETUP], capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        return ["PostgreSQL setup: " + r.stderr]
    holder = subprocess.Popen(psql, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    holder.stdin.write("BEGIN;\nLOCK TABLE quib_schema_version IN EXCLUSIVE MODE;\n\\echo locked\n")
    holder.stdin.flush()
    if holder.stdout.readline().strip() != "locked":
        holder.kill()
        return ["the psql session did not take the lock: " + holder.communicate()[1]]
    procs = start(exe, dict(os.environ, QUIB_DB=pg.uri("held")), tmp)
    waits = ("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND "
             "query LIKE 'LOCK TABLE quib_schema_version%'")

    def waiting():
        q = subprocess.run(psql + ["-c", waits], capture_output=True, text=True, timeout=30)
        return q.stdout.strip() == str(COPIES)
    late = until("both copies wait for the version table's lock", waiting, procs, timeout=30)
    holder.communicate("ROLLBACK;\n", timeout=30)

    def rows():
        q = subprocess.run(psql + ["-c", COUNT], capture_output=True, text=True, timeout=30)
        return q.stdout.strip()
    return ([late] if late else []) + finish(procs, rows)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quib", required=True)
    a = ap.parse_args()
    failed = []
    with tempfile.TemporaryDirectory() as tmp:
        exe = os.path.join(tmp, "migrate")
        b = subprocess.run([os.path.abspath(a.quib), "--syntax=1", "BUILD", os.path.join(HERE, "migrate_held.quib"),
                            "-o", exe], capture_output=True, text=True, cwd=tmp)
        if b.returncode != 0:
            print("BUILD failed:\n" + b.stdout + b.stderr)
            return 1
        failed += ["sqlite: " + p for p in sqlite_round(exe, tmp)]
        if installed():
            with PgServer() as pg:
                failed += ["pg: " + p for p in pg_round(exe, tmp, pg)]
        else:
            print("PostgreSQL is not installed: the SQLite round only")
    for f in failed:
        print("FAIL " + f)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
