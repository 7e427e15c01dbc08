#!/usr/bin/env python3
"""Runs the database tests against a real PostgreSQL 15 server.

Starts one server for the whole file (initdb + pg_ctl, loopback, a free
port, its unix socket and data in a private temporary folder; fsync off),
then:
  1. the C test of PGCONN and the DATABASE handle (test_runtime_pg URI BAD_URI);
  2. a golden program (its `// expect:` lines) built with quib SHOW, with
     QUIB_DB set to the server's URI and QUIB_INSPECT to psql, so the same
     program that runs on a SQLite file checks its schema from outside.
The server is stopped at the end, whatever happened. PostgreSQL refuses to
run as root: as root the server runs as the `postgres` user the Debian
package creates (through runuser).

  test_pg.py --c-test BIN --quib QUIB --program FILE [--program FILE...]
Exit status 77 (skipped) when PostgreSQL 15 is not installed.
"""
import argparse
import os
import pwd
import shutil
import socket
import subprocess
import sys
import tempfile

PG_BIN = "/usr/lib/postgresql/15/bin"
SKIP = 77


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def expectations(path):
    lines = []
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.rstrip("\n")
            if line.startswith("// expect:"):
                value = line[len("// expect:"):]
                lines.append(value[1:] if value.startswith(" ") else value)
    return lines


class Server:
    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="quib_pg_")
        self.data = os.path.join(self.root, "data")
        self.port = free_port()
        self.as_user = []
        if os.geteuid() == 0:
            try:
                user = pwd.getpwnam("postgres")
            except KeyError:
                raise SystemExit("SKIP: running as root and there is no 'postgres' user to run the server as")
            os.chown(self.root, user.pw_uid, user.pw_gid)
            self.as_user = ["runuser", "-u", "postgres", "--"]
        self.started = False
        self.max_connections = 40

    def run(self, cmd, **kw):
        return subprocess.run(self.as_user + cmd, capture_output=True, text=True, timeout=120, **kw)

    def start(self):
        r = self.run([os.path.join(PG_BIN, "initdb"), "-D", self.data, "-A", "trust", "-U", "quib", "--no-sync",
                      "-E", "UTF8", "--locale=C"])
        if r.returncode != 0:
            raise SystemExit("FAIL: initdb: " + r.stdout + r.stderr)
        opts = "-p %d -k %s -c listen_addresses=127.0.0.1 -F -c max_connections=%d" % (self.port, self.root,
                                                                                       self.max_connections)
        r = self.run([os.path.join(PG_BIN, "pg_ctl"), "-D", self.data, "-o", opts, "-l",
                      os.path.join(self.root, "log"), "-w", "-t", "60", "start"])
        if r.returncode != 0:
            log = open(os.path.join(self.root, "log")).read() if os.path.exists(os.path.join(self.root, "log")) else ""
            raise SystemExit("FAIL: pg_ctl start: " + r.stdout + r.stderr + log)
        self.started = True

    def uri(self, db="postgres"):
        return "postgres://quib@127.0.0.1:%d/%s" % (self.port, db)

    def psql(self):
        return "%s -X -At -q -h 127.0.0.1 -p %d -U quib -d" % (os.path.join(PG_BIN, "psql"), self.port)

    def stop(self):
        if self.started:
            self.run([os.path.join(PG_BIN, "pg_ctl"), "-D", self.data, "-m", "immediate", "-w", "stop"])
        shutil.rmtree(self.root, ignore_errors=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--c-test", required=True)
    p.add_argument("--quib", required=True)
    p.add_argument("--program", action="append", default=[])
    a = p.parse_args()
    if not os.path.exists(os.path.join(PG_BIN, "pg_ctl")):
        print("SKIP: PostgreSQL 15 is not installed (%s); scripts/bootstrap.sh installs postgresql-15" % PG_BIN)
        sys.exit(SKIP)
    failures = []
    server = Server()
    try:
        server.start()
        # each part gets a database of its own
        for name in ["ctest"] + ["prog%d" % i for i in range(len(a.program))]:
            r = subprocess.run(server.psql().split() + ["postgres", "-c", "CREATE DATABASE " + name],
                               capture_output=True, text=True, timeout=60)
            if r.returncode != 0:
                raise SystemExit("FAIL: CREATE DATABASE: " + r.stderr)
        bad = "postgres://quib@127.0.0.1:%d/postgres?connect_timeout=2" % free_port()
        r = subprocess.run([a.c_test, server.uri("ctest"), bad], capture_output=True, text=True, timeout=120)
        if r.returncode != 0:
            failures.append("C test failed:\n" + r.stdout + r.stderr)
        for i, prog in enumerate(a.program):
            with tempfile.TemporaryDirectory() as work:
                env = dict(os.environ, QUIB_DB=server.uri("prog%d" % i),
                           QUIB_INSPECT=server.psql() + " prog%d -c" % i)
                r = subprocess.run([os.path.abspath(a.quib), "--syntax=1", "SHOW", os.path.abspath(prog)], cwd=work, env=env,
                                   capture_output=True, text=True, timeout=240)
                want = expectations(prog)
                got = r.stdout.split("\n")
                if got and got[-1] == "":
                    got.pop()
                if r.returncode != 0 or got != want or "SHOW via Build" not in r.stderr:
                    failures.append("%s on PostgreSQL (status %d):\n--- expected\n%s\n--- got\n%s\n--- stderr\n%s"
                                    % (prog, r.returncode, "\n".join(want), "\n".join(got), r.stderr))
    finally:
        server.stop()
    for f in failures:
        print("FAIL: " + f)
    if not failures:
        print("ok: PostgreSQL on port %d" % server.port)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
