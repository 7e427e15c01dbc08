#!/usr/bin/env python3
"""A login flood must not stop the server, nor a real user's login.
tests/web/hostile/notes.quib is built with the password hash at its real
cost and served; every client comes from 127.0.0.1, as the real user does.

  - Idle: a login for an unknown email is answered about as late as a wrong
    password (median within 2x either way), so its time does not tell
    whether the email has an account.
  - 300 clients log in with unknown emails, one request after another each,
    while an ordinary client asks /ping (no hash) and a real user logs in:
    /ping's median stays within 20x of idle (or 0.25 s, whichever is more),
    nine in ten within 1 s; the real user is signed in (200, never 503)
    within 5 s every time; the flood is answered 401.
  - The same 300 clients on kept-alive connections, each sending its next
    login as soon as the last was answered (more connections than the
    server has workers): /ping and a signed-in user's request are still
    answered, each within 5 s, and the real user signs in; the flood is
    answered 401, and 503 with Retry-After beyond the stand-ins that may
    sleep at once.
  - 300 clients log in for two emails only, one with an account and one
    without: the real user is still signed in (200, never 503; within 10 s,
    a loaded machine has been seen to take 8), and both floods are mostly
    refused 503 with Retry-After, alike.
  - 256 clients log in with wrong passwords for 64 real accounts, so every
    login hashes: /ping keeps answering as above, and the hashes beyond the
    pool's line are refused 503 with Retry-After. The hashes run on threads
    of their own ("quib-hash", like the one that gives their buffers back), 5 nice levels below the server's other
    threads and SCHED_BATCH, and the thread that worked the most meanwhile
    is one of them; every other thread of the server (the workers answering
    requests) keeps the process's nice value: a request never waits behind
    a hash for a core.
  - The server still answers /ping once the floods stop.

  run_login_flood.py --quib QUIB [--clients N] [--seconds S]
"""
import argparse
import http.client
import multiprocessing
import os
import re
import selectors
import socket
import sqlite3
import statistics
import struct
import sys
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run_hostile  # noqa: E402

ADA = {"email": "ada@example.com", "password": "ada-password"}
KNOWN = 64  # accounts of the hashing flood


def unknown_email(i, k):
    return {"email": "nobody-%d-%d@example.com" % (i, k), "password": "wrong-password"}


def two_emails(i, k):
    """Half the clients on big@ (an account), half on one email without."""
    return {"email": "big@example.com" if i % 2 else "ghost@example.com", "password": "wrong-password"}


def known_emails(i, k):
    return {"email": "known-%d@example.com" % ((i + k) % KNOWN), "password": "wrong-password"}


def build_real_cost(quib, tmp):
    """The notes app with the password hash at its deployed cost."""
    return run_hostile.build_notes(quib, tmp, real_cost=True)


def login_once(port, form, timeout, reset=False):
    """(status, Retry-After header, seconds); status None when the request
    failed or timed out. With reset the connection ends with a reset: a
    flood of quick answers would otherwise leave the client's ports in
    TIME_WAIT until none are left, for the real user too."""
    start = time.time()
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        c.request("POST", "/login", urllib.parse.urlencode(form), run_hostile.FORM)
        r = c.getresponse()
        r.read()
        if reset and c.sock:
            c.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        return r.status, r.getheader("Retry-After"), time.time() - start
    except OSError:
        return None, None, time.time() - start
    finally:
        c.close()


class Flood:
    """n clients, each logging in (client i's k-th login with form(i, k),
    by default a new unknown email) as soon as its last login was
    answered. They run in a process of their own, so that their threads do
    not slow down the real user's and /ping's clients here. After end(),
    answers counts the answers by kind; with by_email, apart for each
    email."""

    def __init__(self, port, n, form=unknown_email, by_email=False):
        ctx = multiprocessing.get_context("fork")
        self.stop, self.out, self.answers = ctx.Event(), ctx.Queue(), {}
        self.proc = ctx.Process(target=self._run, args=(port, n, form, by_email), daemon=True)

    def _run(self, port, n, form, by_email):
        answers, lock = {}, threading.Lock()

        def client(i):
            k = 0
            while not self.stop.is_set():
                k += 1
                f = form(i, k)
                st, retry, _ = login_once(port, f, 30, reset=True)
                key = "503 Retry-After" if st == 503 and retry else str(st)
                if by_email:
                    key = f["email"] + " " + key
                with lock:
                    answers[key] = answers.get(key, 0) + 1

        threads = [threading.Thread(target=client, args=(i,), daemon=True) for i in range(n)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(40)
        with lock:
            self.out.put(dict(answers))

    def start(self):
        self.proc.start()

    def end(self):
        self.stop.set()
        self.answers = self.out.get(timeout=90)
        self.proc.join(10)


class KeptFlood:
    """n kept-alive connections, each sending a login for a new unknown
    email as soon as the answer to its last has come (a connection the
    server closes is opened again), from one loop in a process of its own.
    After end(), answers counts the answers by kind."""

    def __init__(self, port, n):
        ctx = multiprocessing.get_context("fork")
        self.stop, self.out, self.answers = ctx.Event(), ctx.Queue(), {}
        self.proc = ctx.Process(target=self._run, args=(port, n), daemon=True)

    @staticmethod
    def _request(i, k):
        body = urllib.parse.urlencode(unknown_email(i, k)).encode()
        return (b"POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                b"Content-Length: %d\r\n\r\n" % len(body)) + body

    def _run(self, port, n):
        sel, answers, sent = selectors.DefaultSelector(), {}, [0] * n

        def open_one(i):
            s = socket.socket()
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", port))
            sent[i] += 1
            sel.register(s, selectors.EVENT_WRITE, [i, self._request(i, sent[i]), b""])

        for i in range(n):
            open_one(i)
        while not self.stop.is_set():
            for key, _ in sel.select(0.2):
                s, st = key.fileobj, key.data
                try:
                    if st[1]:
                        st[1] = st[1][s.send(st[1]):]
                        if not st[1]:
                            sel.modify(s, selectors.EVENT_READ, st)
                        continue
                    d = s.recv(65536)
                except (BlockingIOError, InterruptedError):
                    continue
                except OSError:
                    d = b""
                st[2] += d
                head, sep, rest = st[2].partition(b"\r\n\r\n")
                m = re.search(rb"Content-Length: *(\d+)", head, re.I)
                if sep and m and len(rest) >= int(m.group(1)):
                    code = head.split(b" ", 2)[1].decode()
                    kind = "503 Retry-After" if code == "503" and b"Retry-After" in head else code
                    answers[kind] = answers.get(kind, 0) + 1
                    st[2] = rest[int(m.group(1)):]
                    sent[st[0]] += 1
                    st[1] = self._request(st[0], sent[st[0]])
                    sel.modify(s, selectors.EVENT_WRITE, st)
                elif not d:  # closed by the server: a new connection
                    sel.unregister(s)
                    s.close()
                    open_one(st[0])
        self.out.put(answers)

    def start(self):
        self.proc.start()

    def end(self):
        self.stop.set()
        self.answers = self.out.get(timeout=90)
        self.proc.join(10)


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


def during(port, flood, seconds, settle=1.5):
    """flood runs for settle + seconds; meanwhile /ping is asked and the
    real user signs in again and again: (ping times, sign-ins)."""
    flood.start()
    time.sleep(settle)
    t_end = time.time() + seconds
    pings = []
    pinger = threading.Thread(target=lambda: pings.extend(ping_times(port, lambda: time.time() > t_end)))
    pinger.start()
    logins = []
    while time.time() < t_end - 1:
        logins.append(sign_in(port, 5))
    pinger.join()
    flood.end()
    return pings, logins


def ping_faults(name, pings, idle):
    failed = [t for t in pings if t is None]
    ok = [t for t in pings if t is not None]
    if failed or not ok:
        return ["%d of %d pings during %s failed" % (len(failed), len(pings), name)]
    if pct(ok, 50) > max(20 * pct(idle, 50), 0.25) or pct(ok, 90) > 1.0:
        return ["/ping during %s: p50 %.3f s (idle %.4f s), p90 %.3f s" % (name, pct(ok, 50), pct(idle, 50),
                                                                          pct(ok, 90))]
    return []


def signed_in_faults(name, logins, within=5):
    """Every sign-in must be one answer, 200, within `within` s: a 503 is no
    login."""
    return ["the real user's login during %s: %r" % (name, answers) for answers, took in logins
            if any(st != 200 or s > within for st, s in answers)]


def idle_timing(port):
    """Medians of a wrong password and of an unknown email, taken in turns."""
    wrong, unknown = [], []
    for k in range(5):
        wrong.append(login_once(port, {"email": ADA["email"], "password": "wrong-password"}, 10)[2])
        unknown.append(login_once(port, unknown_email(-1, k), 10)[2])
    return statistics.median(wrong), statistics.median(unknown)


def add_accounts(db_path, n):
    """n accounts known-0@example.com .. with ada's password hash."""
    con = sqlite3.connect(db_path, timeout=10)
    with con:
        con.execute("WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM c WHERE x + 1 < ?)"
                    " INSERT INTO quib_users(email, pass, created)"
                    " SELECT 'known-' || x || '@example.com', (SELECT pass FROM quib_users"
                    " WHERE email = 'ada@example.com'), 0 FROM c", (n,))
    con.close()


SCHED_BATCH, HASH_NICE = 3, 5


def thread_stats(pid):
    """{tid: (name, cpu ticks so far, nice, scheduling policy)} of the
    threads of process pid (fields 14, 15, 19 and 41 of their stat)."""
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                s = f.read()
        except OSError:  # ended meanwhile
            continue
        name, rest = s[s.index("(") + 1:s.rindex(")")], s[s.rindex(")") + 2:].split()
        out[tid] = (name, int(rest[11]) + int(rest[12]), int(rest[16]), int(rest[38]))
    return out


def hashing_faults(pid, before, after):
    """What is wrong with the threads of server pid over a flood of hashes,
    from thread_stats before and after it."""
    bad = []
    base = after[str(pid)][2]  # the main thread's: the process's nice value
    hashers = {t: v for t, v in after.items() if v[0] == "quib-hash"}
    if not hashers:
        return ["during the flood of wrong passwords no thread is named quib-hash: %r"
                % sorted(set(v[0] for v in after.values()))]
    want = (min(19, base + HASH_NICE), SCHED_BATCH)
    low = [v for v in hashers.values() if (v[2], v[3]) != want]
    if low:
        bad.append("hashing threads not at (nice, policy) %r: %r" % (want, [(v[2], v[3]) for v in low]))
    others = [v for t, v in after.items() if t not in hashers and v[2] != base]
    if others:
        bad.append("threads that do not hash with their priority changed: %r" % others)
    worked = {t: v[1] - before.get(t, (None, 0))[1] for t, v in after.items()}
    busiest = max(worked, key=worked.get)
    if busiest not in hashers:
        bad.append("the thread that worked the most during the flood of wrong passwords is %r (%d ticks), not a"
                   " hashing thread (theirs: %r)" % (after[busiest][0], worked[busiest],
                                                     sorted(worked[t] for t in hashers)))
    return bad


def refused_share(answers, email):
    mine = {k: v for k, v in answers.items() if k.startswith(email + " ")}
    return mine.get(email + " 503 Retry-After", 0) / float(max(1, sum(mine.values())))


def run(port, clients, seconds, db_path, pid):
    """The floods against a served app: (figures, what went wrong)."""
    bad = []
    t_end = time.time() + 2
    idle = [t for t in ping_times(port, lambda: time.time() > t_end) if t is not None]
    idle_login = statistics.median(login_once(port, ADA, 10)[2] for _ in range(3))
    wrong, unknown = idle_timing(port)
    if not 0.5 <= unknown / wrong <= 2:
        bad.append("idle: an unknown email took %.3f s, a wrong password %.3f s (medians)" % (unknown, wrong))

    flood = Flood(port, clients)
    pings, logins = during(port, flood, seconds)
    bad += ping_faults("the unknown-email flood", pings, idle)
    bad += signed_in_faults("the unknown-email flood", logins)
    if not flood.answers.get("401"):
        bad.append("the unknown-email flood's answers: %r (want 401s)" % flood.answers)
    ok = [t for t in pings if t is not None] or [99]

    kept = KeptFlood(port, clients)
    cookie = run_hostile.login(port, ADA["email"], ADA["password"])
    kept.start()
    time.sleep(1.5)
    k_end = time.time() + seconds / 2
    k_pings, k_peeks = [], []
    while time.time() < k_end:
        for path, got in (("/ping", k_pings), ("/peek", k_peeks)):
            st, _, _, took = run_hostile.request(port, "GET", path, cookie=cookie, timeout=5)
            got.append(took if st == 200 else None)
        time.sleep(0.1)
    k_logins = [sign_in(port, 5)]
    kept.end()
    for name, got in (("/ping", k_pings), ("a signed-in user's /peek", k_peeks)):
        if None in got:
            bad.append("%s during the flood on kept-alive connections: %d of %d not answered within 5 s"
                       % (name, got.count(None), len(got)))
    bad += signed_in_faults("the flood on kept-alive connections", k_logins, within=5)
    if not kept.answers.get("401") or not kept.answers.get("503 Retry-After"):
        bad.append("the flood on kept-alive connections: %r (want 401s, and 503s with Retry-After beyond the"
                   " stand-ins)" % kept.answers)
    k_ok = [t for t in k_pings if t is not None] or [99]

    two = Flood(port, clients, two_emails, by_email=True)
    _, two_logins = during(port, two, seconds / 2)
    # Signed in, never refused; on a loaded machine the first sign-in after
    # the flood of unknown emails has taken up to 8 s, so the bound is wider.
    bad += signed_in_faults("the flood of two emails", two_logins, within=10)
    shares = {e: refused_share(two.answers, e) for e in ("big@example.com", "ghost@example.com")}
    if min(shares.values()) < 0.5:
        bad.append("the flood of two emails: %r (want both mostly 503 with Retry-After)" % two.answers)

    add_accounts(db_path, KNOWN)
    hashing = Flood(port, min(clients, 256), known_emails)
    threads_before = thread_stats(pid)
    hash_pings, hash_logins = during(port, hashing, seconds / 2)
    bad += hashing_faults(pid, threads_before, thread_stats(pid))
    bad += ping_faults("the flood of wrong passwords", hash_pings, idle)
    if not hashing.answers.get("401") or not hashing.answers.get("503 Retry-After"):
        bad.append("the flood of wrong passwords: %r (want 401s, and 503s with Retry-After beyond the pool)"
                   % hashing.answers)

    after = run_hostile.request(port, "GET", "/ping", timeout=5)[:2]
    hash_ok = [t for t in hash_pings if t is not None] or [99]
    figures = {"idle ping p50 ms": 1e3 * pct(idle, 50), "idle login s": idle_login,
               "idle wrong password s": wrong, "idle unknown email s": unknown,
               "flood ping p50 ms": 1e3 * pct(ok, 50), "flood ping p90 ms": 1e3 * pct(ok, 90),
               "flood sign-in s": [None if s is None else round(s, 2) for _, s in logins],
               "flood answers": dict(flood.answers),
               "kept-alive flood ping p50 ms": 1e3 * pct(k_ok, 50),
               "kept-alive flood ping p99 ms": 1e3 * pct(k_ok, 99),
               "kept-alive flood answers": dict(kept.answers),
               "two-email sign-in s": [None if s is None else round(s, 2) for _, s in two_logins],
               "two-email refused": {e: round(v, 3) for e, v in shares.items()},
               "hashing ping p50 ms": 1e3 * pct(hash_ok, 50), "hashing ping p90 ms": 1e3 * pct(hash_ok, 90),
               "hashing sign-ins (not bounded)": [a for a, _ in hash_logins],
               "hashing answers": dict(hashing.answers)}
    if after != (200, "pong"):
        bad.append("/ping after the floods: %r" % (after,))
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
            figures, bad = run(srv.port, a.clients, a.seconds, os.path.join(tmp, "app.db"), srv.proc.pid)
        finally:
            rc = srv.stop()
        if rc != 0:
            bad.append("the server ended with %r" % rc)
        for k, v in figures.items():
            print("%s: %s" % (k, "%.3f" % v if isinstance(v, float) else v))
        for line in bad:
            print("FAIL " + line)
        if not bad:
            print("ok: /ping answered and a real user signed in during login floods of %d clients" % a.clients)
        return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
