#!/usr/bin/env python3
"""Logins must not turn a real user away, nor keep their memory.
tests/web/hostile/notes.quib (no LIMIT) is built with the password hash at
its real cost and served.

  lockout  2, then 4 clients at 127.0.0.2 send wrong passwords for ada, each
           a login after another, while ada signs in from 127.0.0.1 ten
           times: every one of her sign-ins is answered 200 (a 503 would
           mean another address used up her share). With 4 clients their
           address still gets its own share only: some of its logins are
           answered 503 with Retry-After.
  memory   60 logins, 8 at once (8 accounts, each signing in from its own
           client, coming back after a 503 with Retry-After), all answered
           200: once no login has come for a few seconds
           the server holds no password-hashing buffer (64 MiB each) any
           more; its RSS is back under one buffer's size.

  run_login_lockout.py --quib QUIB [--only lockout|memory]
"""
import argparse
import http.client
import os
import socket
import struct
import sys
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run_hostile  # noqa: E402
import run_login_flood  # noqa: E402

ADA = {"email": "ada@example.com", "password": "ada-password"}
WRONG = {"email": "ada@example.com", "password": "not-adas-password"}
BUFFER_MB = 64  # one hash's working memory at the real cost
SIGN_INS = 10


def login_from(port, form, source=None, timeout=60):
    """(status, Retry-After) of one login on a connection of its own, from
    the address source (127.0.0.1 when None); status None when it failed.
    The connection ends with a reset, so that many of them leave no ports
    in TIME_WAIT."""
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout,
                                   source_address=(source, 0) if source else None)
    try:
        c.request("POST", "/login", urllib.parse.urlencode(form), run_hostile.FORM)
        r = c.getresponse()
        r.read()
        if c.sock:
            c.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        return r.status, r.getheader("Retry-After")
    except OSError:
        return None, None
    finally:
        c.close()


class Hammer:
    """n clients at source, each sending a login with form as soon as the
    last was answered, until end(): then answers counts them by kind."""

    def __init__(self, port, n, form, source):
        self.stop, self.answers, self.lock = threading.Event(), {}, threading.Lock()
        self.threads = [threading.Thread(target=self._run, args=(port, form, source), daemon=True)
                        for _ in range(n)]

    def _run(self, port, form, source):
        while not self.stop.is_set():
            st, retry = login_from(port, form, source)
            key = "503 Retry-After" if st == 503 and retry else str(st)
            with self.lock:
                self.answers[key] = self.answers.get(key, 0) + 1

    def start(self):
        for t in self.threads:
            t.start()

    def end(self):
        self.stop.set()
        for t in self.threads:
            t.join(120)
        return dict(self.answers)


def lockout(srv):
    bad = []
    for n in (2, 4):
        hammer = Hammer(srv.port, n, WRONG, "127.0.0.2")
        hammer.start()
        time.sleep(1)
        mine = [login_from(srv.port, ADA)[0] for _ in range(SIGN_INS)]
        theirs = hammer.end()
        print("%d clients at 127.0.0.2: ada's sign-ins %r; theirs %r" % (n, mine, theirs))
        if any(st != 200 for st in mine):
            bad.append("with %d clients at 127.0.0.2 hammering her email, ada's sign-ins were answered %r" % (n, mine))
        if not theirs.get("401"):
            bad.append("the %d clients at 127.0.0.2 were never checked: %r" % (n, theirs))
        if n > 2 and not theirs.get("503 Retry-After"):
            bad.append("4 clients at 127.0.0.2 for one email were never refused: %r (their share is 2)" % theirs)
    return bad


def memory(srv):
    run_login_flood.add_accounts(os.path.join(srv.tmp, "app.db"), 8)
    base = run_hostile.rss_mb(srv.proc.pid)
    answers, lock = [], threading.Lock()

    def client(i, n):
        for _ in range(n):
            for _ in range(30):  # a 503 with Retry-After (a busy machine) comes back, as a client does
                st, retry = login_from(srv.port, {"email": "known-%d@example.com" % i, "password": ADA["password"]})
                if st != 503 or not retry:
                    break
                time.sleep(float(retry))
            with lock:
                answers.append(st)

    threads = [threading.Thread(target=client, args=(i, 8 if i < 4 else 7)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    after = run_hostile.rss_mb(srv.proc.pid)
    left, waited = after, 0.0
    while waited < 10 and left >= BUFFER_MB:
        time.sleep(0.5)
        waited += 0.5
        left = run_hostile.rss_mb(srv.proc.pid)
    print("RSS before the logins %.0f MB, after 60 logins %.0f MB, %.1f s later %.0f MB" % (base, after, waited, left))
    bad = []
    if answers.count(200) != 60:
        bad.append("60 logins answered %r" % {st: answers.count(st) for st in set(answers)})
    if left >= BUFFER_MB:
        bad.append("10 s after the last login the server still holds %.0f MB (a hashing buffer is %d MB)"
                   % (left, BUFFER_MB))
    return bad


PHASES = {"lockout": lockout, "memory": memory}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quib", required=True)
    ap.add_argument("--only", choices=sorted(PHASES))
    a = ap.parse_args()
    bad = []
    with tempfile.TemporaryDirectory() as tmp:
        exe = run_hostile.build_notes(a.quib, tmp, real_cost=True)
        for name, phase in PHASES.items():
            if a.only and name != a.only:
                continue
            srv = run_hostile.Server(exe, tmp)
            srv.start()
            try:
                bad += phase(srv)
            finally:
                rc = srv.stop()
            if rc != 0:
                bad.append("%s: the server ended with %r" % (name, rc))
    for line in bad:
        print("FAIL " + line)
    if not bad:
        print("ok")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
