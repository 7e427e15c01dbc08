#!/usr/bin/env python3
"""PUSH WATCH end to end: builds tests/live/push.quib with the real quib,
serves it on a free loopback port and streams it with `curl -N`, once on a
SQLite file and once on a private PostgreSQL server (tests/pg_server.py;
left out, and said so, when PostgreSQL is not installed):

  - a client receives the current value, then each change as one event;
  - a client that goes away is noticed (the server goes on serving);
  - a client that sent Last-Event-ID N never gets an id <= N: on SQLite the
    view's change log replays what came after N (0 replays every entry
    kept), on PostgreSQL (no change log) the ids go on from N + 1;
  - a stream whose beats are over closes its connection at once: a request
    sent right behind it on the same connection (pipelined) is never
    answered;
  - the server prints one watch_queries=N line per stream, nothing of the
    rows.

  run_push.py --quib QUIB
"""
import argparse
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from pg_server import PgServer, free_port, installed  # noqa: E402


def parse_events(lines):
    """(id, data) of each event in event-stream lines."""
    events, cur_id, data = [], None, []
    for line in lines:
        if line.startswith("id: "):
            cur_id = int(line[4:])
        elif line.startswith("data: "):
            data.append(line[6:])
        elif line == "" and data:
            events.append((cur_id, "\n".join(data)))
            data = []
    return events


class Stream:
    """curl -N on /stream; collects (id, data) events as they arrive."""

    def __init__(self, port, last_id=None):
        cmd = ["curl", "-sN", "--max-time", "20", f"http://127.0.0.1:{port}/stream"]
        if last_id is not None:
            cmd += ["-H", f"Last-Event-ID: {last_id}"]
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True)
        self.lines, self.ended = [], False
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            with self.lock:
                self.lines.append(line.rstrip("\n"))
        self.ended = True

    @property
    def events(self):
        with self.lock:
            return parse_events(self.lines)

    def wait(self, n, timeout=10.0):
        end = time.time() + timeout
        while time.time() < end and len(self.events) < n:
            time.sleep(0.02)
        return self.events

    def finish(self):
        self.proc.wait(timeout=30)
        while not self.ended:
            time.sleep(0.02)
        return self.events

    def close(self):
        self.proc.kill()
        self.proc.wait()


def pipelined(port, last_id):
    """A stream with a second request sent right behind it on the same
    connection; everything the server sends until it closes."""
    s = socket.create_connection(("127.0.0.1", port), 5)
    s.settimeout(30)
    s.sendall((f"GET /stream HTTP/1.1\r\nHost: t\r\nLast-Event-ID: {last_id}\r\n\r\n"
               "GET /nothing HTTP/1.1\r\nHost: t\r\n\r\n").encode())
    got = b""
    while True:
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            break
        if not chunk:
            break
        got += chunk
    s.close()
    return got.decode("utf-8", "replace")


def add(port, name):
    subprocess.run(["curl", "-s", "-o", "/dev/null", "--data-urlencode", f"name={name}",
                    f"http://127.0.0.1:{port}/add"], check=True)


def run(exe, tmp, db, kind, problems):
    def check(cond, what):
        if not cond:
            problems.append(f"{kind}: {what}")

    port = free_port()
    server = subprocess.Popen([exe], cwd=tmp, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              env=dict(os.environ, QUIB_HTTP_PORT=str(port), QUIB_DB=db))
    log = kind == "SQLite"  # a live view with a change log
    try:
        for _ in range(400):
            try:
                socket.create_connection(("127.0.0.1", port), 0.2).close()
                break
            except OSError:
                time.sleep(0.05)
        a1 = Stream(port)
        ev = a1.wait(1)
        check(ev[:1] == [(1, "first")], f"first event: {ev}")
        add(port, "second")
        ev = a1.wait(2)
        check(ev[:2] == [(1, "first"), (2, "first\nsecond")], f"change event: {ev}")
        a1.close()  # goes away mid-stream

        # Without Last-Event-ID: the newest entry (its id kept), or on
        # PostgreSQL ids from 1.
        b1 = Stream(port)
        ev_b = b1.wait(1)
        check(ev_b[:1] == [(2 if log else 1, "first\nsecond")], f"second client starts at the newest entry: {ev_b}")
        # The stream reads the view once a beat, so two changes inside
        # one beat make one event: the next change waits for its event.
        add(port, "third")
        b1.wait(2)
        add(port, "fourth")
        ev_b = b1.wait(3)
        check([e[1].split("\n")[-1] for e in ev_b[1:3]] == ["third", "fourth"], f"second client: {ev_b}")
        all4 = "first\nsecond\nthird\nfourth"

        # Last-Event-ID 2: on SQLite the entries 3 and 4 replayed and no id
        # <= 4 after them, on PostgreSQL the current value as id 3.
        a2 = Stream(port, last_id=2)
        ev_a = a2.finish()
        want = [(3, "first\nsecond\nthird"), (4, all4)] if log else [(3, all4)]
        check(ev_a == want, f"after Last-Event-ID 2: {ev_a}, wanted {want}")
        b1.finish()

        # Last-Event-ID of the newest entry: nothing on SQLite; and the
        # connection closes when the beats are over, unasked for more.
        raw = pipelined(port, 4)
        ev_c = parse_events(raw.split("\r\n\r\n", 1)[-1].split("\n"))
        check(ev_c == ([] if log else [(5, all4)]), f"after Last-Event-ID 4: {ev_c}")
        check(raw.count("HTTP/1.1 ") == 1, f"a request behind a finished stream was answered: {raw[-300:]!r}")

        # Last-Event-ID 0: every entry kept, on PostgreSQL the value as id 1.
        d = Stream(port, last_id=0)
        ev_d = d.finish()
        want = [(1, "first"), (2, "first\nsecond"), (3, "first\nsecond\nthird"), (4, all4)] if log else [(1, all4)]
        check(ev_d == want, f"after Last-Event-ID 0: {ev_d}, wanted {want}")

        out, err = server.communicate(timeout=30)
        check(server.returncode == 0, f"server exit {server.returncode}: {err}")
        lines = out.split("\n")
        if lines and lines[-1] == "":
            lines.pop()
        counts = lines[1:-1]
        check(lines[:1] == ["serving"] and lines[-1:] == ["done"] and len(counts) == 5 and
              all(re.fullmatch(r"watch_queries=[1-9]\d*", c) for c in counts),
              f"server output (one watch_queries line per stream, nothing about rows): {out!r}")
    finally:
        if server.poll() is None:
            server.kill()
            server.wait()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quib", required=True)
    a = ap.parse_args()
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        prog = os.path.join(HERE, "push.quib")
        exe = os.path.join(tmp, "push")
        b = subprocess.run([a.quib, "--syntax=1", "BUILD", prog, "-o", exe], cwd=tmp, capture_output=True, text=True)
        if b.returncode != 0:
            print("BUILD failed:\n" + b.stderr)
            return 1
        run(exe, tmp, "push.db", "SQLite", problems)
        if installed():
            with PgServer() as pg:
                pg.create("push")
                run(exe, tmp, pg.uri("push"), "PostgreSQL", problems)
        else:
            print("note: PostgreSQL 15 is not installed, its run was left out")
    if problems:
        print("FAIL push.quib\n" + "\n".join(problems))
        return 1
    print("ok push.quib")
    return 0


if __name__ == "__main__":
    sys.exit(main())
