#!/usr/bin/env python3
"""A login flood must not stop the server. tests/web/hostile/notes.quib is
built with the password hash at its real cost and served; 300 clients log
in with unknown emails, one request after another each, while an ordinary
client asks /ping (no hash) and a real user logs in. Hashing runs on a
bounded pool, so:

  - /ping keeps answering: its median during the flood within 20x of idle
    (or 0.25 s, whichever is more), nine in ten within 1 s;
  - the real user's login is answered within 5 s every time: 200, or 503
    with Retry-After (from the flood's own address the user competes with
    300 clients on equal terms, so it may be refused until the flood ends);
  - the flood is served (401s) and refused beyond the pool's line (503
    with Retry-After);
  - the server still answers /ping once the flood stops.

  run_login_flood.py --quib QUIB [--clients N] [--seconds S]
"""
import argparse
import http.client
import os
import statistics
import sys
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run_hostile  # noqa: E402

ADA = {"email": "ada@example.com", "password": "ada-password"}


def build_real_cost(quib, tmp):
    """The notes app with the password hash at its deployed cost."""
    return run_hostile.build_notes(quib, tmp, real_cost=True)


def login_once(port, form, timeout):
    """(status, Retry-After header, seconds); status None when the request
    failed or timed out."""
    start = time.time()
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        c.request("POST", "/login", urllib.parse.urlencode(form), run_hostile.FORM)
        r = c.getresponse()
        r.read()
        return r.status, r.getheader("Retry-After"), time.time() - start
    except OSError:
        return None, None, time.time() - start
    finally:
        c.close()


class Flood:
    """n clients, each logging in with a new unknown email as soon as its
    last login was answered."""

    def __init__(self, port, n):
        self.port, self.stop, self.answers, self.lock = port, threading.Event(), {}, threading.Lock()
        self.threads = [threading.Thread(target=self._client, args=(i,), daemon=True) for i in range(n)]

    def _client(self, i):
        k = 0
        while not self.stop.is_set():
            k += 1
            st, retry, _ = login_once(self.port, {"email": "nobody-%d-%d@example.com" % (i, k),
                                                  "password": "wrong-password"}, 30)
            key = "503 Retry-After" if st == 503 and retry else str(st)
            with self.lock:
                self.answers[key] = self.answers.get(key, 0) + 1

    def start(self):
        for t in self.threads:
            t.start()

    def end(self):
        self.stop.set()
        for t in self.threads:
            t.join(40)


def sign_in(port, within):
    """A real user logging in, following Retry-After: (every answer as
    (status, seconds), seconds until signed in or None)."""
    answers, start = [], time.time()
    while time.time() - start < within:
        st, retry, took = login_once(port, ADA, 10)
        answers.append((st if st != 503 or not retry else "503 Retry-After", round(took, 2)))
        if st == 200:
            return answers, time.time() - start
        if st != 503 or not retry:
            break
        time.sleep(float(retry))
    return answers, None


def ping_times(port, until):
    times = []
    while not until():
        st, text, _, took = run_hostile.request(port, "GET", "/ping", timeout=10)
        times.append(took if (st, text) == (200, "pong") else None)
        time.sleep(0.05)
    return times


def pct(xs, p):
    xs = sorted(xs)
    return xs[min(len(xs) - 1, int(round(p / 100.0 * (len(xs) - 1))))]


def run(port, clients, seconds):
    """The flood against a served app: (figures, what went wrong)."""
    bad = []
    t_end = time.time() + 2
    idle = [t for t in ping_times(port, lambda: time.time() > t_end) if t is not None]
    idle_login = statistics.median(login_once(port, ADA, 10)[2] for _ in range(3))
    flood = Flood(port, clients)
    flood.start()
    time.sleep(1.5)
    t_end = time.time() + seconds
    pings = []
    pinger = threading.Thread(target=lambda: pings.extend(ping_times(port, lambda: time.time() > t_end)))
    pinger.start()
    logins = []
    while time.time() < t_end - 1:
        logins.append(sign_in(port, 5))
    pinger.join()
    flood.end()
    after = run_hostile.request(port, "GET", "/ping", timeout=5)[:2]
    failed = [t for t in pings if t is None]
    ok = [t for t in pings if t is not None]
    figures = {"idle ping p50 ms": 1e3 * pct(idle, 50), "flood ping p50 ms": 1e3 * pct(ok or [99], 50),
               "flood ping p90 ms": 1e3 * pct(ok or [99], 90), "idle login s": idle_login,
               "flood sign-in s": [None if s is None else round(s, 2) for _, s in logins],
               "flood answers": dict(flood.answers)}
    if failed or not ok:
        bad.append("%d of %d pings during the flood failed" % (len(failed), len(pings)))
    elif pct(ok, 50) > max(20 * pct(idle, 50), 0.25) or pct(ok, 90) > 1.0:
        bad.append("/ping during the flood: p50 %.3f s (idle %.4f s), p90 %.3f s" % (pct(ok, 50), pct(idle, 50),
                                                                                  pct(ok, 90)))
    for answers, took in logins:
        if any(st not in (200, "503 Retry-After") or s > 5 for st, s in answers):
            bad.append("the real user's login during the flood: %r" % answers)
    if not flood.answers.get("401") or not flood.answers.get("503 Retry-After"):
        bad.append("the flood's answers: %r (want 401s, and 503s with Retry-After beyond the pool)" % flood.answers)
    if after != (200, "pong"):
        bad.append("/ping after the flood: %r" % (after,))
    return figures, bad


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quib", required=True)
    ap.add_argument("--clients", type=int, default=300)
    ap.add_argument("--seconds", type=float, default=8)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        srv = run_hostile.Server(build_real_cost(a.quib, tmp), tmp)
        srv.start()
        try:
            figures, bad = run(srv.port, a.clients, a.seconds)
        finally:
            rc = srv.stop()
        if rc != 0:
            bad.append("the server ended with %r" % rc)
        for k, v in figures.items():
            print("%s: %s" % (k, "%.3f" % v if isinstance(v, float) else v))
        for line in bad:
            print("FAIL " + line)
        if not bad:
            print("ok: /ping and a real login answered during a login flood of %d clients" % a.clients)
        return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
