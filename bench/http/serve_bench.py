#!/usr/bin/env python3
"""Server benchmarks of programs built by quib, beside hand-written civetweb
servers doing the same work, driven by wrk on loopback.

  serve_bench.py hello [--secs S] [--rounds N]
      GET /hello: bench/http/hello.quib against hello_civetweb.c
  serve_bench.py db [--secs S] [--rounds N] [--only read,insert,pg]
      bench/http/db.quib against db_civetweb.c (same worker count), wrk -t2
      -c50, ids spread over 10,000 rows: read one SQLite row, insert one
      row, read one PostgreSQL row (a private PostgreSQL 15 server is
      started for the run). Target: quib at least 0.8x on each.
  serve_bench.py flat [--secs S]
      the SQLite read route of one quib process for S seconds (default 60)
      in 5 s slices: throughput must stay flat.
  serve_bench.py slow [--secs S]
      200 slow clients (each sends one header line every 3 s, and connects
      again when dropped) against bench/http/hello.quib for S seconds
      (default 30), while a normal client asks twice a second: the slowest
      of its answers (target: every answer within 1 s).
  serve_bench.py login [--secs S] [--rounds N]
      logins per second of bench/http/login.quib with 1 and 8 parallel
      clients (target: 8 give at least 4x), 8, 16, 32 and 64 users signing
      in at once (the share refused; target: none up to 16), the p99 of its lock-free /hello route idle and
      while one client loops on logins (target: within 2x of idle), the
      time of a login with a wrong password beside one with an unknown
      email, back to back and 6 s apart (target: medians within 1.5x,
      AUC 0.3 to 0.7), and the server's RSS before 60 logins of 8 users at
      once, right after, and 10 s later (target: back within 16 MB).

Every run checks what it measures: a readiness probe must answer 2xx, and a
wrk run with any non-2xx reply or socket error fails the benchmark instead
of giving requests per second. Ours and the reference run interleaved,
--rounds times (default 3), after a short warm-up run each that is not
counted; the medians and the machine's load are printed.
"""
import argparse
import os
import re
import shutil
import signal
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests"))
sys.path.insert(0, os.path.join(ROOT, "tests", "web"))
from run_web import free_port  # noqa: E402



def runtime_threads():
    """The quib runtime's worker count, which the C servers take too."""
    with open(os.path.join(ROOT, "runtime", "quib_http.h")) as f:
        return re.search(r'#define QUIB_HTTP_THREADS "(\d+)"', f.read()).group(1)


THREADS = runtime_threads()


def idle_seconds():
    """How long the password pool waits, idle, before its buffers go back."""
    with open(os.path.join(ROOT, "runtime", "quib_auth_pool.h")) as f:
        return int(re.search(r"#define QUIB__AUTH_IDLE_MS (\d+)", f.read()).group(1)) / 1000.0


IDLE = idle_seconds()


class BenchFail(Exception):
    pass


def load():
    return "%.1f %.1f %.1f" % os.getloadavg()


def build_quib(quib, program, out):
    r = subprocess.run([quib, "--syntax=1", "BUILD", program, "-o", out], capture_output=True, text=True)
    if r.returncode != 0:
        raise BenchFail("BUILD %s failed:\n%s%s" % (program, r.stdout, r.stderr))


def build_c(src, out, libs):
    r = subprocess.run(["cc", "-O2", "-std=gnu11", "-I/usr/include/postgresql", "-o", out, src] + libs,
                       capture_output=True, text=True)
    if r.returncode != 0:
        raise BenchFail("cc %s failed:\n%s" % (src, r.stderr))


def status_of(url, timeout=2.0):
    try:
        with urllib.request.urlopen(url, timeout=timeout) as r:
            return r.status
    except urllib.error.HTTPError as e:
        return e.code
    except OSError:
        return None


class Server:
    """One server process on a free port; ready once `probe` answers 2xx."""

    def __init__(self, name, argv, env, probe, cwd):
        self.name, self.port = name, free_port()
        self.log = os.path.join(cwd, "%s_%d.log" % (name, self.port))
        with open(self.log, "w") as log:
            self.proc = subprocess.Popen([a.replace("{port}", str(self.port)) for a in argv], cwd=cwd,
                                         env=dict(os.environ, QUIB_HTTP_PORT=str(self.port), **env),
                                         stdout=subprocess.DEVNULL, stderr=log)
        self.base = "http://127.0.0.1:%d" % self.port
        status = None
        ready_by = time.time() + 120  # a program may make its accounts first (a hash each)
        while time.time() < ready_by:
            if self.proc.poll() is not None:
                raise BenchFail("%s ended at start: %s" % (name, self.errors()))
            status = status_of(self.base + probe)
            if status is not None:
                break
            time.sleep(0.05)
        if status is None or not 200 <= status < 300:
            self.stop()
            raise BenchFail("%s: readiness probe %s answered %s, not 2xx" % (name, probe, status))

    def errors(self):
        with open(self.log) as f:
            return f.read()[-2000:]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def post_status(port, path, body):
    import http.client
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    try:
        c.request("POST", path, body, {"Content-Type": "application/x-www-form-urlencoded"})
        r = c.getresponse()
        r.read()
        return r.status
    finally:
        c.close()


def write_lua(work, name, text):
    path = os.path.join(work, name + ".lua")
    with open(path, "w") as f:
        f.write(text)
    return path


def random_ids_lua(work, prefix):
    return write_lua(work, prefix.strip("/"), """
local n = 0
setup = function(t) n = n + 1; t:set("seed", n) end
init = function() math.randomseed(seed * 7919 + os.time()) end
request = function() return wrk.format("GET", "%s" .. math.random(1, 10000)) end
""" % prefix)


def seconds(text):
    m = re.match(r"([\d.]+)(us|ms|s|m)$", text)
    if not m:
        return float("nan")
    return float(m.group(1)) * {"us": 1e-6, "ms": 1e-3, "s": 1.0, "m": 60.0}[m.group(2)]


def wrk(url, secs, conns=50, threads=2, script=None, name="", server=None, refused=None):
    """One wrk run: requests per second, p50 and p99 in seconds. Any non-2xx
    reply or socket error fails it; with refused (a list), the share of the
    replies that were not 2xx is appended to it instead."""
    cmd = ["wrk", "-t%d" % threads, "-c%d" % conns, "-d%ds" % secs, "--latency", "--timeout", "10s"]
    if script:
        cmd += ["-s", script]
    r = subprocess.run(cmd + [url], capture_output=True, text=True, timeout=secs + 60)
    out = r.stdout
    if r.returncode != 0:
        raise BenchFail("%s: wrk failed: %s%s" % (name, out, r.stderr))
    bad = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    sock = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
    if refused is not None and not sock:
        total = int(re.search(r"(\d+) requests in", out).group(1))
        refused.append(int(bad.group(1)) / float(max(1, total)) if bad else 0.0)
        bad = None
    if bad or sock:
        raise BenchFail("%s: the run is not valid (%s%s):\n%s%s" % (
            name, bad.group(0) + "; " if bad else "", sock.group(0) if sock else "", out,
            "server %s; its standard error:\n%s" % (
                "running" if server.proc.poll() is None else "ended with %s" % server.proc.returncode,
                server.errors()) if server else ""))
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    p50 = seconds(re.search(r"^\s+50%\s+(\S+)", out, re.M).group(1))
    p99 = seconds(re.search(r"^\s+99%\s+(\S+)", out, re.M).group(1))
    return rps, p50, p99


def ms(s):
    return "%.2f ms" % (s * 1000)


def compare(label, ours, ref, url_ours, url_ref, secs, rounds, script_ours=None, script_ref=None, conns=50):
    """Interleaved runs of ours and the reference; the median ratio."""
    got = {"quib": [], "C": []}
    # a short run first, not counted: connections made, statements prepared
    for who, base, script in (("quib", url_ours, script_ours), ("C", url_ref, script_ref)):
        wrk(base, 2, conns=conns, script=script, name="%s %s warm-up" % (label, who),
            server=ours if who == "quib" else ref)
    for i in range(rounds):
        for who, base, script in (("quib", url_ours, script_ours), ("C", url_ref, script_ref)):
            rps, p50, p99 = wrk(base, secs, conns=conns, script=script, name="%s %s" % (label, who),
                                server=ours if who == "quib" else ref)
            if (ours if who == "quib" else ref).proc.poll() is not None:
                raise BenchFail("%s %s: the server ended during the run" % (label, who))
            got[who].append(rps)
            print("  %-8s %-5s round %d: %10.0f req/s   p50 %-10s p99 %s" % (label, who, i + 1, rps, ms(p50), ms(p99)),
                  flush=True)
    q, c = statistics.median(got["quib"]), statistics.median(got["C"])
    # each round's pair ran back to back, under much the same load
    paired = statistics.median(x / y for x, y in zip(got["quib"], got["C"]))
    print("%-8s quib %10.0f req/s   C %10.0f req/s   quib/C %.2f (median of the rounds' ratios; target at least "
          "0.80)   load %s" % (label, q, c, paired, load()), flush=True)
    return paired


def make_sqlite(path):
    db = sqlite3.connect(path)
    db.executescript("CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT);"
                     "CREATE TABLE notes(id INTEGER PRIMARY KEY, item INTEGER, body TEXT);")
    db.executemany("INSERT INTO items VALUES(?, ?)", [(i, "item-%d" % i) for i in range(1, 10001)])
    db.commit()
    db.close()


def start_pg():
    from pg_server import PgServer, installed
    if not installed():
        raise BenchFail("PostgreSQL 15 is not installed (scripts/bootstrap.sh installs it)")
    # the C server keeps one connection per worker, quib's pool up to 64
    pg = PgServer(max_connections=int(THREADS) + 100)
    pg.start()
    sql = ("CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT);"
           "INSERT INTO items SELECT i, 'item-' || i FROM generate_series(1, 10000) i;")
    r = subprocess.run(pg.psql().split() + ["postgres", "-c", sql], capture_output=True, text=True)
    if r.returncode != 0:
        pg.stop()
        raise BenchFail("PostgreSQL setup failed: " + r.stderr)
    return pg


def cmd_hello(a, work):
    build_quib(a.quib, os.path.join(HERE, "hello.quib"), os.path.join(work, "hello_quib"))
    build_c(os.path.join(HERE, "hello_civetweb.c"), os.path.join(work, "hello_c"), ["-lcivetweb", "-lpthread"])
    ours = Server("quib", [os.path.join(work, "hello_quib")], {}, "/hello", work)
    try:
        ref = Server("C", [os.path.join(work, "hello_c"), "{port}", THREADS], {}, "/hello", work)
    except BaseException:
        ours.stop()
        raise
    try:
        ratio = compare("hello", ours, ref, ours.base + "/hello", ref.base + "/hello", a.secs, a.rounds)
    finally:
        ours.stop()
        ref.stop()
    return ratio >= 0.8


def db_servers(a, work, with_pg):
    build_quib(a.quib, os.path.join(HERE, "db.quib"), os.path.join(work, "db_quib"))
    build_c(os.path.join(HERE, "db_civetweb.c"), os.path.join(work, "db_c"),
            ["-lcivetweb", "-lsqlite3", "-lpq", "-lpthread"])
    make_sqlite(os.path.join(work, "quib.db"))
    shutil.copy(os.path.join(work, "quib.db"), os.path.join(work, "c.db"))
    pg = start_pg() if with_pg else None
    uri = pg.uri() if pg else ""
    ours = ref = None
    try:
        ours = Server("quib", [os.path.join(work, "db_quib")], {"BENCH_DB": "quib.db", "BENCH_PG": uri}, "/item/1",
                      work)
        ref = Server("C", [os.path.join(work, "db_c"), "{port}", "c.db", uri, THREADS], {}, "/item/1", work)
    except BaseException:
        for s in (ours, pg):
            if s:
                s.stop()
        raise
    return ours, ref, pg


def cmd_db(a, work):
    only = a.only.split(",")
    ours, ref, pg = db_servers(a, work, "pg" in only)
    ok = True
    try:
        for name, prefix in (("read", "/item/"), ("insert", "/add/"), ("pg", "/pg/")):
            if name not in only:
                continue
            script = random_ids_lua(work, prefix)
            ratio = compare(name, ours, ref, ours.base, ref.base, a.secs, a.rounds, script, script)
            ok = ok and ratio >= 0.8
    finally:
        ours.stop()
        ref.stop()
        if pg:
            pg.stop()
    return ok


def cmd_flat(a, work):
    ours, ref, _ = db_servers(a, work, False)
    ref.stop()
    script = random_ids_lua(work, "/item/")
    rates = []
    try:
        for i in range(max(1, a.secs // 5)):
            rps, p50, p99 = wrk(ours.base, 5, script=script, name="flat %d" % i)
            rates.append(rps)
            print("  %3d s: %10.0f req/s   p50 %-10s p99 %s" % ((i + 1) * 5, rps, ms(p50), ms(p99)), flush=True)
    finally:
        ours.stop()
    half = len(rates) // 2 or 1
    first, last = statistics.median(rates[:half]), statistics.median(rates[-half:])
    print("flat: first half %.0f req/s, second half %.0f req/s, ratio %.2f   load %s" % (first, last, last / first,
                                                                                      load()))
    return last / first >= 0.9


def rss_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def auc(xs, ys):
    """The chance that a time of xs is longer than one of ys (ties count
    half): 0.5 when the times do not tell the two apart."""
    more = sum((x > y) + 0.5 * (x == y) for x in xs for y in ys)
    return more / float(len(xs) * len(ys))


def login_times(port, pairs, pause):
    """A wrong password for a known email and a login for an unknown email,
    in turns, pause seconds apart: their times."""
    wrong, unknown = [], []
    for i in range(pairs):
        for email, into in (("user1", wrong), ("nobody%d" % i, unknown)):
            time.sleep(pause)
            t0 = time.time()
            status = post_status(port, "/login", "email=%s%%40example.com&password=not-the-password" % email)
            into.append(time.time() - t0)
            if status != 401:
                raise BenchFail("a wrong login answered %s, not 401" % status)
    return wrong, unknown


def login_memory(ours, work):
    """RSS before 60 logins (8 users at once), right after, and 10 s later."""
    import threading
    time.sleep(IDLE + 1)  # the hashes before are over: their buffers went back
    base = rss_mb(ours.proc.pid)
    failed = []

    def user(i):
        done = 0
        while done < (8 if i <= 4 else 7) and len(failed) < 100:
            st = post_status(ours.port, "/login", "email=user%d%%40example.com&password=correct-horse-battery-%d" % (i, i))
            done += st == 200
            if st == 503:  # a busy machine: the login comes back, as a client told Retry-After: 1 does
                time.sleep(1)
            elif st != 200:
                failed.append(st)

    threads = [threading.Thread(target=user, args=(i,)) for i in range(1, 9)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if failed:
        raise BenchFail("logins of 8 users at once answered %r" % failed)
    after = rss_mb(ours.proc.pid)
    time.sleep(10)
    return base, after, rss_mb(ours.proc.pid)


def cmd_login(a, work):
    build_quib(a.quib, os.path.join(HERE, "login.quib"), os.path.join(work, "login_quib"))
    ours = Server("quib", [os.path.join(work, "login_quib")], {}, "/hello", work)
    # each wrk thread (one connection each) signs its own user in
    login = write_lua(work, "login", """
local n = 0
setup = function(t) n = n + 1; t:set("user", n) end
init = function()
  wrk.method = "POST"
  wrk.body = "email=user" .. user .. "%40example.com&password=correct-horse-battery-" .. user
  wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
end
""")
    try:
        one, eight, idle, busy = [], [], [], []
        for i in range(a.rounds):
            one.append(wrk(ours.base + "/login", a.secs, conns=1, threads=1, script=login, name="1 client")[0])
            eight.append(wrk(ours.base + "/login", a.secs, conns=8, threads=8, script=login, name="8 clients")[0])
            idle.append(wrk(ours.base + "/hello", a.secs, conns=4, threads=1, name="idle hello")[2])
            flood = subprocess.Popen(["wrk", "-t1", "-c1", "--timeout", "10s", "-d%ds" % (a.secs + 2), "-s", login, ours.base + "/login"],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            time.sleep(1)
            busy.append(wrk(ours.base + "/hello", a.secs, conns=4, threads=1, name="hello during logins")[2])
            fout = flood.communicate()[0]
            if "Non-2xx" in fout or "Socket errors" in fout:
                raise BenchFail("the login flood is not valid:\n" + fout)
            print("  round %d: logins/s 1 client %.1f, 8 clients %.1f; /hello p99 idle %s, during logins %s" % (
                i + 1, one[-1], eight[-1], ms(idle[-1]), ms(busy[-1])), flush=True)
        # real users signing in at once, each as soon as the last login was
        # answered: what share the line of hashes turns away
        users = {}
        for n in (8, 16, 32, 64):
            refused = []
            rps, _, p99 = wrk(ours.base + "/login", a.secs, conns=n, threads=n, script=login, name="%d users" % n,
                              refused=refused)
            users[n] = refused[0]
            print("  %d users signing in at once: %.1f logins/s, p99 %s, %.1f%% refused" % (
                n, rps, ms(p99), 100 * users[n]), flush=True)
        # a known email with a wrong password against an unknown email,
        # interleaved: the time must not tell which emails have accounts,
        # back to back (the hashes' buffers kept) or further apart than the
        # pool keeps them (each hash makes its buffer anew)
        wrong, unknown = login_times(ours.port, 10 * a.rounds, 0)
        apart_wrong, apart_unknown = login_times(ours.port, 4 * a.rounds, IDLE + 1)
        base, after, later = login_memory(ours, work)
    finally:
        ours.stop()
    w, u = statistics.median(wrong), statistics.median(unknown)
    close, apart = auc(wrong, unknown), auc(apart_wrong, apart_unknown)
    aw, au = statistics.median(apart_wrong), statistics.median(apart_unknown)
    print("login time: wrong password %s, unknown email %s (medians), ratio %.2f (target within 1.5x); AUC %.2f"
          " back to back; %.0f s between logins: %s and %s, ratio %.2f, AUC %.2f (target 0.3 to 0.7)" % (
              ms(w), ms(u), max(w, u) / min(w, u), close, IDLE + 1, ms(aw), ms(au), max(aw, au) / min(aw, au), apart))
    o, e, i_, b = map(statistics.median, (one, eight, idle, busy))
    print("login: 1 client %.1f/s, 8 clients %.1f/s, ratio %.2f (target at least 4)   load %s" % (o, e, e / o, load()))
    print("lock-free /hello p99: idle %s, during a login flood %s, ratio %.2f (target at most 2)" % (
        ms(i_), ms(b), b / i_))
    places = max(1, min(64, (os.cpu_count() or 2) - 1))
    print("login memory: RSS %.0f MB before 60 logins of 8 users at once, %.0f MB right after (bound: %.0f MB, one"
          " 64 MiB buffer for each of the %d hashes that may run at once), %.0f MB 10 s later (target: back within"
          " 16 MB of before)" % (base, after, base + 64 * 1.048576 * min(8, places), min(8, places), later))
    print("users signing in at once, refused: %s (target: none up to 16)" % ", ".join(
        "%d: %.1f%%" % (n, 100 * r) for n, r in sorted(users.items())))
    return (e / o >= 4 and b / i_ <= 2 and max(w, u) / min(w, u) <= 1.5 and 0.3 <= close <= 0.7 and
            0.3 <= apart <= 0.7 and later <= base + 16 and users[8] == 0 and users[16] == 0)


def cmd_slow(a, work):
    import http.client
    import socket
    import threading
    build_quib(a.quib, os.path.join(HERE, "hello.quib"), os.path.join(work, "hello_quib"))
    ours = Server("quib", [os.path.join(work, "hello_quib")], {}, "/hello", work)
    stop = threading.Event()

    def slow_client():
        while not stop.is_set():
            try:
                s = socket.create_connection(("127.0.0.1", ours.port), 5)
                s.sendall(b"GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n")
                i = 0
                while not stop.wait(3):
                    s.sendall(b"X-Slow-%d: 1\r\n" % i)
                    i += 1
                s.close()
            except OSError:
                time.sleep(0.1)

    slow = [threading.Thread(target=slow_client, daemon=True) for _ in range(200)]
    for t in slow:
        t.start()
    time.sleep(1)
    times, failed = [], 0
    end = time.time() + a.secs
    try:
        while time.time() < end:
            t0 = time.time()
            c = http.client.HTTPConnection("127.0.0.1", ours.port, timeout=10)
            try:
                c.request("GET", "/hello")
                r = c.getresponse()
                ok = r.status == 200 and r.read() == b"hello"
            except OSError:
                ok = False
            c.close()
            times.append(time.time() - t0)
            failed += not ok
            time.sleep(max(0, 0.5 - times[-1]))
    finally:
        stop.set()
        ours.stop()
    print("slow clients: 200; normal client: %d answers, %d failed; median %s, slowest %s (target: every answer "
          "within 1 s)   load %s" % (len(times), failed, ms(statistics.median(times)), ms(max(times)), load()))
    return failed == 0 and max(times) < 1.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("what", choices=["hello", "db", "flat", "slow", "login"])
    ap.add_argument("--quib", default=os.environ.get("QUIB", os.path.join(ROOT, "out", "quib")))
    ap.add_argument("--secs", type=int, default=None)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--only", default="read,insert,pg")
    a = ap.parse_args()
    a.quib = os.path.abspath(a.quib)
    if a.secs is None:
        a.secs = {"flat": 60, "slow": 30}.get(a.what, 10)
    if not os.access(a.quib, os.X_OK):
        print("build quib first (scripts/bootstrap.sh)", file=sys.stderr)
        return 1
    # an interrupted run still stops its servers (the finally blocks run)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    print("machine load %s, %d cores" % (load(), os.cpu_count()), flush=True)
    work = tempfile.mkdtemp(prefix="quib_bench_")
    try:
        ok = {"hello": cmd_hello, "db": cmd_db, "flat": cmd_flat, "slow": cmd_slow, "login": cmd_login}[a.what](a, work)
    except BenchFail as e:
        print("FAILED: %s" % e, file=sys.stderr)
        return 2
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("targets met" if ok else "targets NOT met")
    return 0 if ok else 3


if __name__ == "__main__":
    sys.exit(main())
