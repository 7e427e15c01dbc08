#!/usr/bin/env python3
"""/ping latency of tests/web/hostile/notes.quib idle and during each attack
of tests/web/run_hostile.py (slow bodies, unread and many event streams,
slow headers, a handler holding the run lock, 300 unread 3 MB replies, 60
unread and 3 read event streams of a 3 MB value, three rounds of those),
300 clients that ask for
the 3 MB reply, read none of it and connect again (closing, half-closing, or
pipelining 4 on a kept-alive connection) and a login flood (300
clients logging in with unknown emails for 8 s, the app built with the
password hash at its real cost): one client asks /ping one
request after another, on a new connection each, for the attack's length;
p50 and p99 beside the idle ones, and the server's peak RSS during the
attack. Target: p99 during every attack within 10x of idle. Every answer
must be 200 "pong" (a failed one counts as its timeout, 2 s). During the
login flood (and the same on 300 kept-alive connections) a real user from
the same address signs in again and again: each sign-in must be one 200
within 5 s. Lockout: 4 clients at 127.0.0.2
send wrong passwords for ada while she signs in from 127.0.0.1 again and
again: none of her sign-ins may be refused. The attacking clients run in
processes of their own, so that /ping's client here times the server, not
this interpreter's turns between threads.

  attack_bench.py [--only NAME]
"""
import argparse
import multiprocessing
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests"))
sys.path.insert(0, os.path.join(ROOT, "tests", "web"))
import run_hostile  # noqa: E402
import run_memory  # noqa: E402
import run_login_flood  # noqa: E402
import run_login_lockout  # noqa: E402
from fast_hash_cc import fast_hash_env  # noqa: E402

# Requests' memory against the server's budget (tests/web/run_memory.py):
# users of a 2 MiB report at 4, 8 and 16 clients, one big request to a
# small route then its users, a flood of one report route beside users of
# another, 200 requests at once building 4 MiB on a route learnt small (a
# text, a list, a map) and inside SQLite, 100 clients reading none of an 8
# MiB reply of their own. Each: peak RSS against the documented bound, /ping
# p99 against idle, and the real users' 503s (none allowed but in the
# bursts).
MEMORY = ["users4", "users8", "users", "marked", "flood", "burst", "list_burst", "map_burst", "unread", "sql_burst"]
ATTACKS = ["slow_bodies", "unread_stream", "streams", "slow_headers", "lock", "big_replies", "big_reads", "big_streams",
           "stream_rounds", "reconnect", "reconnect_reads", "login_flood", "login_kept", "lockout"]


def login_flood_beside_user(srv, flood, what):
    """While the flood runs, the real user signs in again and again: every
    sign-in one 200 within 5 s, and the flood itself answered."""
    flood.start()
    time.sleep(1.5)
    t_end, logins = time.time() + 6.5, []
    while time.time() < t_end:
        logins.append(run_login_flood.sign_in(srv.port, 5))
    flood.end()
    bad = run_login_flood.signed_in_faults(what, logins)
    took = sorted(s for _, s in logins if s is not None)
    print("  real user signed in %d times, slowest %.2f s; the flood's answers %r" % (
        len(took), took[-1] if took else -1, flood.answers))
    return bad if flood.answers.get("401") else bad + ["the flood was not answered: %r" % flood.answers]


def attack_login_flood(srv):
    """300 clients log in with unknown emails while the real user signs in."""
    return login_flood_beside_user(srv, run_login_flood.Flood(srv.port, 300), "the login flood")


def attack_login_kept(srv):
    """The login flood on 300 kept-alive connections, each sending its next
    login as soon as the last was answered."""
    return login_flood_beside_user(srv, run_login_flood.KeptFlood(srv.port, 300),
                                   "the login flood on kept-alive connections")


class HammerApart:
    """run_login_lockout.Hammer in a process of its own, as the login floods
    run: its four client threads here would take this interpreter from
    /ping's client between its reads, and /ping's times would be theirs."""

    def __init__(self, port, n, form, source):
        ctx = multiprocessing.get_context("fork")
        self.stop, self.out = ctx.Event(), ctx.Queue()
        self.proc = ctx.Process(target=self._run, args=(port, n, form, source), daemon=True)

    def _run(self, port, n, form, source):
        hammer = run_login_lockout.Hammer(port, n, form, source)
        hammer.start()
        self.stop.wait()
        self.out.put(hammer.end())

    def start(self):
        self.proc.start()

    def end(self):
        self.stop.set()
        theirs = self.out.get(timeout=150)
        self.proc.join(10)
        return theirs


def attack_lockout(srv):
    """4 clients at 127.0.0.2 send wrong passwords for ada while she signs in
    from 127.0.0.1 again and again: none of her sign-ins may be refused."""
    hammer = HammerApart(srv.port, 4, run_login_lockout.WRONG, "127.0.0.2")
    hammer.start()
    time.sleep(1)
    t_end, mine = time.time() + 7, []
    while time.time() < t_end:
        mine.append(run_login_lockout.login_from(srv.port, run_login_lockout.ADA)[0])
    theirs = hammer.end()
    refused = sum(st != 200 for st in mine)
    print("  ada signed in %d times, %d refused (%.0f%%); 127.0.0.2's answers %r" % (
        len(mine) - refused, refused, 100.0 * refused / max(1, len(mine)), theirs))
    return ["ada's sign-ins during the lockout attempt: %d of %d not 200" % (refused, len(mine))] if refused else []


def ping_times(port, until):
    times = []
    while not until():
        st, text, _, took = run_hostile.request(port, "GET", "/ping", timeout=2.0)
        times.append(took if (st, text) == (200, "pong") else 2.0)
    return times


def ping_process(port, stop, out):
    out.put(ping_times(port, stop.is_set))


def ping_apart(port):
    """ping_times in a process of its own, from now until the answer is
    called: the attacks of run_hostile run as threads of this interpreter,
    which would take it from /ping's client between its reads (for up to its
    5 ms switch interval), and /ping's times would be theirs. A fresh
    interpreter (spawned, not forked): a fork holds the pipes of the clients
    other threads are starting, whose ends would then never come. Answers
    the function that stops it and gives its times."""
    ctx = multiprocessing.get_context("spawn")
    stop, out = ctx.Event(), ctx.Queue()
    proc = ctx.Process(target=ping_process, args=(port, stop, out), daemon=True)
    proc.start()

    def end():
        stop.set()
        times = out.get(timeout=60)
        proc.join(10)
        return times
    return end


def pct(xs, p):
    xs = sorted(xs)
    return xs[min(len(xs) - 1, int(round(p / 100.0 * (len(xs) - 1))))]


def memory_cases(quib, only):
    """The cases of MEMORY: (worst p99 ratio, faults)."""
    worst, checks = 0.0, []
    with tempfile.TemporaryDirectory() as tmp:
        exe = run_memory.build(quib, tmp)
        srv = run_hostile.Server(exe, tmp)
        srv.start()
        end = ping_apart(srv.port)
        time.sleep(3)
        idle = end()
        srv.stop()
        i99 = pct(idle, 99)
        print("%-14s p99 %7.2f ms  (%d requests, the reports app)" % ("idle", i99 * 1e3, len(idle)))

        def probe(srv, done):
            mem = run_hostile.Memory(srv)
            end = ping_apart(srv.port)
            done.wait()
            times = end()
            mem.end()
            return times, mem.base, max(mem.peak, mem.base)
        for name in MEMORY:
            if only and name != only:
                continue
            bad, fig = run_memory.run_case(exe, tmp, name, probe)
            times, base, peak = fig.get("during") or ([2.0], 0, 0)
            peak = max(peak, fig.get("peak_mb", 0))
            bound = run_memory.bound_mb(name)
            users = fig.get("users", {})
            n = sum(users.values())
            busy = sum(v for k, v in users.items() if k != "200")
            ratio = pct(times, 99) / i99
            worst = max(worst, ratio)
            if peak - base > bound:
                bad.append("%s: peak RSS %.0f MB, %.0f over idle, past the bound of %d MB" % (name, peak, peak - base,
                                                                                           bound))
            print("%-14s p99 %7.2f ms  p99 %.1fx idle  peak RSS %.0f MB (from %.0f; bound +%d)  users' 503 %d of %d"
                  " (%.1f%%)%s" % (name, pct(times, 99) * 1e3, ratio, peak, base, bound, busy, n, 100.0 * busy / max(1, n),
                                   "  flood %r" % fig["flood"] if "flood" in fig else ""))
            checks += ["%s: %s" % (name, b) for b in bad]
    return worst, checks


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quib", default=os.path.join(ROOT, "out", "quib"))
    ap.add_argument("--only", choices=ATTACKS + MEMORY)
    a = ap.parse_args()
    if a.only in MEMORY:
        worst, checks = memory_cases(a.quib, a.only)
        for line in checks:
            print("FAIL " + line)
        print("worst p99 ratio %.1fx (target at most 10x)" % worst)
        return 0 if worst <= 10 and not checks else 1
    with tempfile.TemporaryDirectory() as tmp:
        exe = os.path.join(tmp, "app")
        b = subprocess.run([a.quib, "--syntax=1", "BUILD", os.path.join(ROOT, "tests", "web", "hostile", "notes.quib"),
                            "-o", exe], capture_output=True, text=True, cwd=tmp, env=fast_hash_env(os.environ, tmp))
        if b.returncode:
            sys.exit("BUILD failed:\n" + b.stdout + b.stderr)
        srv = run_hostile.Server(exe, tmp)
        srv.start()
        end = ping_apart(srv.port)
        time.sleep(3)
        idle = end()
        srv.stop()
        i50, i99 = pct(idle, 50), pct(idle, 99)
        print("load %.1f" % os.getloadavg()[0])
        print("%-14s p50 %7.2f ms  p99 %7.2f ms  (%d requests)" % ("idle", i50 * 1e3, i99 * 1e3, len(idle)))
        worst, checks = 0.0, []
        for name in ATTACKS:
            if a.only and name != a.only:
                continue
            if name in ("login_flood", "login_kept", "lockout"):
                srv = run_hostile.Server(run_login_flood.build_real_cost(a.quib, tmp), tmp)
                attack = globals()["attack_" + name]
            else:
                srv = run_hostile.Server(exe, tmp)
                attack = getattr(run_hostile, "attack_" + name)
            srv.start()
            result = []
            mem = run_hostile.Memory(srv)
            t = threading.Thread(target=lambda: result.append(attack(srv)))
            end = ping_apart(srv.port)
            t.start()
            t.join()
            times = end()
            mem.end()
            srv.stop()
            ratio = pct(times, 99) / i99
            checks += result[0]
            worst = max(worst, ratio)
            print("%-14s p50 %7.2f ms  p99 %7.2f ms  (%d requests)  p99 %.1fx idle  peak RSS %.0f MB (from %.0f)%s" % (
                name, pct(times, 50) * 1e3, pct(times, 99) * 1e3, len(times), ratio, max(mem.peak, mem.base), mem.base,
                "" if not result[0] else "  (attack check: %s)" % result[0][0]))
    if not a.only:
        more, late = memory_cases(a.quib, None)
        worst, checks = max(worst, more), checks + late
    print("worst p99 ratio %.1fx (target at most 10x)" % worst)
    for line in checks:
        print("FAIL " + line)
    return 0 if worst <= 10 and not checks else 1


if __name__ == "__main__":
    sys.exit(main())
