#!/usr/bin/env python3
"""200 clients at once read 2,000 rows through a PostgreSQL route (its
database location from getEnv, as a deployed program has it): every answer
must come, right, within the client's 10 s timeout. The route's handler
touches nothing shared, so it runs without the server's lock, and its
DATABASE comes from the process's pool rather than a connection of its own.
Starts a private PostgreSQL 15 (tests/pg_server.py); exit status 77
(skipped) when it is not installed.

  run_pg_clients.py --quib QUIB
"""
import argparse
import http.client
import os
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))
from run_web import serve_program  # noqa: E402
from pg_server import PgServer  # noqa: E402

CLIENTS, READS = 200, 10


def client(port, k, results):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    for i in range(READS):
        row = (k * READS + i) % 1000 + 1
        try:
            c.request("GET", "/item/%d" % row)
            r = c.getresponse()
            body = r.read().decode()
            results.append("ok" if (r.status, body) == (200, "item-%d" % row) else "wrong %s %r" % (r.status, body))
        except OSError as e:
            results.append("timeout" if "timed out" in str(e) else "error %s" % e)
            c.close()
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    c.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quib", required=True)
    a = ap.parse_args()
    pg = PgServer()  # SystemExit(77) when PostgreSQL is not installed
    with tempfile.TemporaryDirectory() as tmp:
        try:
            pg.start()
            r = subprocess.run(pg.psql().split() + ["postgres", "-c",
                               "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT);"
                               "INSERT INTO items SELECT i, 'item-' || i FROM generate_series(1, 1000) i"],
                               capture_output=True, text=True, timeout=60)
            if r.returncode != 0:
                print("FAIL PostgreSQL setup: " + r.stderr)
                return 1
            server, port = serve_program(a.quib, os.path.join(HERE, "load", "pg_read.quib"), tmp, {"APP_PG": pg.uri()})
            if not server:
                print("FAIL " + port)
                return 1
            try:
                results = []
                threads = [threading.Thread(target=client, args=(port, k, results)) for k in range(CLIENTS)]
                for t in threads:
                    t.start()
                for t in threads:
                    t.join()
            finally:
                server.terminate()
                _, err = server.communicate(timeout=20)
        finally:
            pg.stop()
    bad = [x for x in results if x != "ok"]
    if len(results) != CLIENTS * READS or bad:
        print("FAIL %d of %d reads answered right; %d timeouts; first problems: %r\n%s" % (
            len(results) - len(bad), CLIENTS * READS, bad.count("timeout"), bad[:5], err[-2000:]))
        return 1
    print("ok: %d clients, %d reads, no timeout" % (CLIENTS, CLIENTS * READS))
    return 0


if __name__ == "__main__":
    sys.exit(main())
