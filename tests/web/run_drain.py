#!/usr/bin/env python3
"""Requests that come after SIGTERM are refused: the notes app of
tests/web/hostile/notes.quib gets SIGTERM while a slow request holds it
(its drain then lasts until that request ends), and every request sent
meanwhile, one that needs no lock (/ping) and one that does (/peek), is
answered 503, never served. The server then exits 0.

A request whose body is still arriving is in flight too: when a second
SIGTERM ends the drain at once, it is answered 503 like a handler still
running, never cut off without an answer.

  run_drain.py --quib QUIB
"""
import argparse
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run_hostile  # noqa: E402
from run_login_flood import thread_stats  # noqa: E402


def body_in_flight(srv):
    """A body sent a byte at a time when the drain ends: what went wrong."""
    s = run_hostile.connect(srv.port, b"POST /login HTTP/1.1\r\nHost: x\r\nContent-Type: "
                                      b"application/x-www-form-urlencoded\r\nContent-Length: 100\r\n\r\ne")
    for _ in range(4):
        time.sleep(0.25)
        s.send(b"x")
    srv.proc.send_signal(signal.SIGTERM)
    time.sleep(0.5)
    srv.proc.send_signal(signal.SIGTERM)
    try:
        rc = srv.proc.wait(timeout=20)
    except subprocess.TimeoutExpired:
        srv.proc.kill()
        rc = "hung"
    s.setblocking(True)
    s.settimeout(5)
    got = run_hostile.read_to_close(s)
    bad = []
    if not got.startswith(b"HTTP/1.1 503 "):
        bad.append("a body still arriving when the drain ended got %r, not 503" % got[:80])
    if rc != 0:
        bad.append("after two SIGTERMs with a body arriving the server ended with %r, not 0" % rc)
    return bad


def handler_runs(pid, before):
    """Waits (10 s at most) until a worker of server pid has worked 50 ms
    since the thread_stats before: the slow request's handler runs (on a
    loaded machine, its request may take a while to reach a worker, and a
    SIGTERM before that finds nothing in flight)."""
    for _ in range(500):
        now = thread_stats(pid)
        if any(v[0].startswith("civetweb-worker") and v[1] - before.get(tid, (v[0], 0))[1] >= 5
               for tid, v in now.items()):
            return
        time.sleep(0.02)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quib", required=True)
    a = ap.parse_args()
    bad = []
    with tempfile.TemporaryDirectory() as tmp:
        srv = run_hostile.Server(run_hostile.build_notes(a.quib, tmp), tmp)
        srv.start()
        bad += body_in_flight(srv)
        srv.start()
        slow = []
        before = thread_stats(srv.proc.pid)
        held = threading.Thread(target=lambda: slow.append(run_hostile.request(srv.port, "GET", "/slowlocked",
                                                                               timeout=30)[:2]))
        held.start()
        handler_runs(srv.proc.pid, before)
        srv.proc.send_signal(signal.SIGTERM)
        stopped = time.time()
        time.sleep(0.2)
        answers = []
        # Asked while the drain surely runs: the slow request in flight, and
        # well within the drain's 10 s.
        while held.is_alive() and len(answers) < 20 and time.time() - stopped < 7:
            for path in ("/ping", "/peek"):
                st, text, _, _ = run_hostile.request(srv.port, "GET", path, timeout=10)
                if held.is_alive():
                    answers.append((path, st))
            time.sleep(0.1)
        held.join()
        try:
            rc = srv.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            srv.proc.kill()
            rc = "hung"
        if not answers:
            bad.append("the slow request ended before any request could follow SIGTERM: %r" % slow)
        served = [x for x in answers if x[1] != 503]
        if served:
            bad.append("requests after SIGTERM were not refused 503: %r" % served[:6])
        if rc != 0:
            bad.append("after SIGTERM the server ended with %r, not 0" % rc)
    for line in bad:
        print("FAIL " + line)
    if not bad:
        print("ok: %d requests after SIGTERM answered 503, exit 0" % len(answers))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
