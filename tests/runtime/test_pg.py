#!/usr/bin/env python3
"""Runs the database tests against a real PostgreSQL 15 server.

Starts one server for the whole file (tests/pg_server.py), then:
  1. the C test of PGCONN and the DATABASE handle (test_runtime_pg URI BAD_URI);
  2. golden programs (their `// expect:` lines, or `// expect pg:` lines
     where PostgreSQL answers otherwise) built with quib SHOW, with QUIB_DB
     set to the server's URI and QUIB_INSPECT to psql, so the same program
     that runs on SQLite checks its schema from outside.
The server is stopped at the end, whatever happened.

  test_pg.py --c-test BIN --quib QUIB --program FILE [--program FILE...]
Exit status 77 (skipped) when PostgreSQL 15 is not installed.
"""
import argparse
import concurrent.futures
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from pg_server import PgServer, free_port  # noqa: E402


def expectations(path):
    """The `// expect pg:` lines when the program has any (where PostgreSQL
    answers differently), else its `// expect:` lines."""
    lines = {"expect": [], "expect pg": []}
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.rstrip("\n")
            for key in lines:
                tag = "// %s:" % key
                if line.startswith(tag):
                    value = line[len(tag):]
                    lines[key].append(value[1:] if value.startswith(" ") else value)
    return lines["expect pg"] or lines["expect"]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--c-test", required=True)
    p.add_argument("--quib", required=True)
    p.add_argument("--program", action="append", default=[])
    a = p.parse_args()
    failures = []
    with PgServer() as server:
        # each part gets a database of its own
        for name in ["ctest"] + ["prog%d" % i for i in range(len(a.program))]:
            server.create(name)
        bad = "postgres://quib@127.0.0.1:%d/postgres?connect_timeout=2" % free_port()
        r = subprocess.run([a.c_test, server.uri("ctest"), bad], capture_output=True, text=True, timeout=120)
        if r.returncode != 0:
            failures.append("C test failed:\n" + r.stdout + r.stderr)

        def program(i, prog):
            with tempfile.TemporaryDirectory() as work:
                env = dict(os.environ, QUIB_DB=server.uri("prog%d" % i),
                           QUIB_INSPECT=server.psql() + " prog%d -c" % i)
                r = subprocess.run([os.path.abspath(a.quib), "--syntax=1", "SHOW", os.path.abspath(prog)], cwd=work,
                                   env=env, capture_output=True, text=True, timeout=240)
                want = expectations(prog)
                got = r.stdout.split("\n")
                if got and got[-1] == "":
                    got.pop()
                if r.returncode != 0 or got != want or "SHOW via Build" not in r.stderr:
                    return ("%s on PostgreSQL (status %d):\n--- expected\n%s\n--- got\n%s\n--- stderr\n%s"
                            % (prog, r.returncode, "\n".join(want), "\n".join(got), r.stderr))
                return None

        # side by side: each has a database of its own, and most of the time
        # goes into compiling
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            failures += [f for f in pool.map(program, *zip(*enumerate(a.program))) if f] if a.program else []
        port = server.port
    for f in failures:
        print("FAIL: " + f)
    if not failures:
        print("ok: PostgreSQL on port %d" % port)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
