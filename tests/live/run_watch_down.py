#!/usr/bin/env python3
"""A WATCH cell whose reads fail for a time: builds tests/live/watch_down.quib
with the real quib and serves it on a free loopback port, first on a SQLite
file whose table is renamed away and back, then (when PostgreSQL 15 is
installed) on a private PostgreSQL server (tests/pg_server.py) stopped, as a
crash would stop it, and started again.

SQLite, the table away, then the file locked:
  - the route that replies the cell answers 500 with the "database error:"
    line, never 200 with an empty list;
  - an open stream sends one "database-error" event (no id) with that line,
    and once the table is back sends the rows again, though they equal the
    rows it sent before, with a higher id;
  - the same when another process keeps the file locked longer than a
    request waits: once the lock is gone, the stream reads again.
PostgreSQL, the server restarted while nothing reads, then away:
  - the first request after the restart is served;
  - the route answers 503 with Retry-After and the "database error:" line;
  - a stream opened meanwhile opens all the same and sends a
    "database-error" event first, instead of heartbeats only;
  - once the server is back, the first request is served, that stream sends
    the rows (it tries again about once a second), and a row added then
    reaches it and a stream that was open all along (which read nothing
    meanwhile, so reported nothing).

  run_watch_down.py --quib QUIB
"""
import argparse
import os
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "web"))
from pg_server import PgServer, installed  # noqa: E402
from run_web import ask, post, serve_program  # noqa: E402

ROWS = "a\nb"


class Events:
    """One event stream read on a socket of its own: its events, in order,
    each a dict of its fields (event, id, data)."""

    def __init__(self, port, path):
        self.sock = socket.create_connection(("127.0.0.1", port), 10)
        self.sock.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n" % path).encode())
        self.events, self.head, self.lock = [], None, threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        buf, cur = b"", {}
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    break
                buf += chunk
                if self.head is None:
                    if b"\r\n\r\n" not in buf:
                        continue
                    head, buf = buf.split(b"\r\n\r\n", 1)
                    with self.lock:
                        self.head = head.decode(errors="replace")
                        self.lock.notify_all()
                while b"\n" in buf:
                    line, buf = buf.split(b"\n", 1)
                    line = line.decode(errors="replace")
                    if line == "":
                        if "data" in cur:
                            with self.lock:
                                self.events.append(cur)
                                self.lock.notify_all()
                        cur = {}
                    elif not line.startswith(":"):
                        name, _, value = line.partition(": ")
                        cur[name] = cur[name] + "\n" + value if name == "data" and name in cur else value
        except OSError:
            pass

    def wait(self, what, test, start=0, timeout=20):
        """The index of the first event from start on that passes test."""
        end = time.time() + timeout
        with self.lock:
            while True:
                for i in range(start, len(self.events)):
                    if test(self.events[i]):
                        return i
                left = end - time.time()
                if left <= 0:
                    raise AssertionError("no %s within %ds; events: %r" % (what, timeout, self.events))
                self.lock.wait(left)

    def close(self):
        self.sock.close()


def is_rows(e):
    return "event" not in e and e["data"] == ROWS


def is_failure(e):
    return e.get("event") == "database-error" and "id" not in e and e["data"].startswith("database error: ")


def raw_get(port, path):
    """The whole answer to one GET, head and body apart."""
    c = socket.create_connection(("127.0.0.1", port), 10)
    c.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n" % path).encode())
    reply = b""
    while True:
        chunk = c.recv(65536)
        if not chunk:
            break
        reply += chunk
    c.close()
    head, _, body = reply.decode(errors="replace").partition("\r\n\r\n")
    return head, body


def ids_grow(s):
    ids = [int(e["id"]) for e in s.events if "id" in e]
    if ids != sorted(set(ids)):
        raise AssertionError("ids not increasing: %r" % s.events)


def served(quib, tmp, db):
    server, port = serve_program(quib, os.path.join(HERE, "watch_down.quib"), tmp, {"QUIB_DB": db})
    if not server:
        raise AssertionError(port)
    return server, port


def stop(server, streams, wants):
    for s in streams:
        s.close()
    server.terminate()
    err = server.communicate(timeout=30)[1]
    for want in wants:
        if want not in err:
            raise AssertionError("standard error lacks %r:\n%s" % (want, err[-2000:]))


def sqlite_part(quib, tmp):
    path = os.path.join(tmp, "app.db")
    with sqlite3.connect(path) as c:
        c.executescript("CREATE TABLE t(id INTEGER PRIMARY KEY, title TEXT, done INTEGER);"
                        "INSERT INTO t VALUES (1, 'a', 0), (2, 'b', 0), (3, 'c', 1)")
    server, port = served(quib, tmp, path)
    streams = []
    try:
        got = ask(port, "GET", "/open")[:2]
        if got != (200, ROWS):
            raise AssertionError("before: /open answered %r" % (got,))
        s = Events(port, "/live")
        streams.append(s)
        s.wait("first rows", is_rows)
        other = sqlite3.connect(path, isolation_level=None)
        other.execute("ALTER TABLE t RENAME TO t_away")
        failed = s.wait("a database-error event", is_failure)
        head, body = raw_get(port, "/open")
        if not head.startswith("HTTP/1.1 500") or not body.startswith("database error: ") or \
                "no such table: t" not in body:
            raise AssertionError("table away: /open answered %r %r" % (head, body))
        other.execute("ALTER TABLE t_away RENAME TO t")
        other.close()
        back = s.wait("the same rows again once the table is back", is_rows, failed + 1)
        ids_grow(s)
        got = ask(port, "GET", "/open")[:2]
        if got != (200, ROWS):
            raise AssertionError("table back: /open answered %r" % (got,))
        # Another process keeps the file locked longer than a request waits
        # for it: the stream's read fails, and once the file is free it reads
        # again (one long wait does not leave it unable to read for good).
        other = sqlite3.connect(path, isolation_level=None)
        other.execute("BEGIN EXCLUSIVE")
        other.execute("UPDATE t SET done = done")
        locked = s.wait("a database-error event while the file stays locked", is_failure, back + 1)
        other.execute("COMMIT")
        other.close()
        s.wait("the rows again once the file is free", is_rows, locked + 1)
        ids_grow(s)
    except BaseException:
        stop(server, streams, [])
        raise
    stop(server, streams, ["no such table: t", "a WATCH cell could not be read; answered 500"])


def pg_part(quib, pg, tmp):
    r = subprocess.run(pg.psql().split() + ["app", "-c",
                       "CREATE TABLE t(id INTEGER PRIMARY KEY, title TEXT, done INTEGER);"
                       "INSERT INTO t VALUES (1, 'a', 0), (2, 'b', 0), (3, 'c', 1)"],
                       capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        raise AssertionError("PostgreSQL setup: " + r.stderr)
    server, port = served(quib, tmp, pg.uri("app"))
    streams = []
    try:
        got = ask(port, "GET", "/open")[:2]
        if got != (200, ROWS):
            raise AssertionError("before: /open answered %r" % (got,))
        first = Events(port, "/live")
        streams.append(first)
        first.wait("first rows", is_rows)

        # A restart while nothing reads: every connection the program holds
        # was made before it, and the first request after it is served.
        pg.halt()
        pg.resume()
        got = ask(port, "GET", "/open")[:2]
        if got != (200, ROWS):
            raise AssertionError("after a restart: /open answered %r" % (got,))

        pg.halt()
        head, body = raw_get(port, "/open")
        if not head.startswith("HTTP/1.1 503") or "\r\nRetry-After: 1" not in head or \
                not body.startswith("database error: "):
            raise AssertionError("server away: /open answered %r %r" % (head, body))
        second = Events(port, "/live")
        streams.append(second)
        failed = second.wait("a database-error event on a stream opened while away", is_failure)
        if failed != 0 or " 200 " not in second.head.split("\r\n")[0] + " ":
            raise AssertionError("a stream opened while away: %r %r" % (second.head, second.events))

        pg.resume()
        got = ask(port, "GET", "/open")[:2]
        if got != (200, ROWS):
            raise AssertionError("server back: /open answered %r" % (got,))
        second.wait("rows after the server came back", is_rows, failed + 1)
        got = post(port, "/add", {"title": "d"})[:2]
        if got != (200, "true"):
            raise AssertionError("server back: /add answered %r" % (got,))
        for s in (first, second):
            s.wait("the row added", lambda e: e["data"] == ROWS + "\nd")
            ids_grow(s)
        if any(is_failure(e) for e in first.events) or sum(1 for e in second.events if is_failure(e)) != 1:
            raise AssertionError("database-error events: %r, %r" % (first.events, second.events))
    except BaseException:
        stop(server, streams, [])
        raise
    stop(server, streams, ["database error: ", "a WATCH cell's database could not be reached; answered 503"])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quib", required=True)
    a = ap.parse_args()
    try:
        with tempfile.TemporaryDirectory() as tmp:
            sqlite_part(a.quib, tmp)
        if not installed():
            print("PostgreSQL is not installed: the SQLite part only")
            return 0
        with PgServer() as pg, tempfile.TemporaryDirectory() as tmp:
            pg.create("app")
            pg_part(a.quib, pg, tmp)
    except AssertionError as e:
        print("FAIL " + str(e))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
