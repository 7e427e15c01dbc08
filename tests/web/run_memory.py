#!/usr/bin/env python3
"""Requests' memory held to the server's budget (runtime/quib_http_admit.h)
against tests/web/memory/reports.quib, each case on a fresh server:

  users     16 clients ask a 2 MiB report one request after another: none is
            answered 503 (their load fits the budget)
  marked    one 2 MiB request to a route that is otherwise small, then 12
            clients of its small requests: none answered 503
  flood     60 clients flood one report route while 8 clients ask another:
            none of the 8 answered 503 (the flood gets the last turns)
  burst     200 requests at once, each building 4 MiB on a route learnt
            small: all answered, the server's RSS within its budget plus one
            request's overshoot (and a margin for threads and buffers)
  list_burst, map_burst
            200 requests at once, each building a list (a map) of about
            4 MiB on a route learnt small: the same bound as burst, every
            answer 200 or 503, and the server answers /ping afterwards
  unread    100 clients ask an 8 MiB reply of its own each (/unique/:n) and
            read none of it for 6 s: the replies waiting to go out stay
            charged, so the server's RSS stays within the burst bound
  sql_burst 200 requests at once whose query has SQLite build 4 MiB: all
            answered 200 or 503, the RSS within SQLite's heap limit plus the
            budget and the margin; afterwards the server's accepting thread
            and every worker are at the short slice of a core again (the
            long queries ran at the usual one)

  run_memory.py --quib PATH [--only NAME] [--report]
--report prints each case's figures (bench/http/attack_bench.py uses them).
"""
import argparse
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from run_hostile import Server, rss_mb  # noqa: E402

MIB = 1048576.0
REPORT = 2 * 1048576   # what /report and /item/big answer
BURST_BUDGET_MB = 64   # QUIB_HTTP_MEMORY of the burst cases
DB_HEAP_MB = 64        # QUIB_HTTP_DB_HEAP
OVERSHOOT_MB = 12      # the one request past a full budget: a 4 MiB text and its room
MARGIN_MB = 64         # 256 workers' stacks and buffers, the heaps' slack


def ask(port, path, timeout=30.0):
    """One GET on a new connection: (status, body length), status 0 when the
    connection failed or timed out."""
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    except OSError:
        return 0, 0
    try:
        s.settimeout(timeout)
        s.sendall(("GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" % path).encode())
        data = bytearray()
        while True:
            got = s.recv(262144)
            if not got:
                break
            data += got
    except OSError:
        return 0, 0
    finally:
        s.close()
    head, _, body = bytes(data).partition(b"\r\n\r\n")
    parts = head.split(b" ", 2)
    try:
        return int(parts[1]), len(body)
    except (IndexError, ValueError):
        return 0, 0


class Clients:
    """n clients, each a curl asking path again and again on its connection
    (no think time, as fast as the server answers) until stopped: counts of
    answers by status ("200 short" for a 200 shorter than want, "0" for no
    answer at all)."""

    def __init__(self, port, path, n, want=0, each=400):
        self.want, self.counts, self.lock = want, {}, threading.Lock()
        url = "http://127.0.0.1:%d%s" % (port, path)
        # (written to standard error, which curl does not buffer)
        args = ["curl", "-s", "--max-time", "60", "-w", "%{stderr}%{http_code} %{size_download}\n"]
        for _ in range(each):
            args += ["-o", "/dev/null", url]
        self.procs = [subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                      for _ in range(n)]
        self.ts = [threading.Thread(target=self._read, args=(p,), daemon=True) for p in self.procs]
        for t in self.ts:
            t.start()

    def _read(self, proc):
        for line in proc.stderr:
            parts = line.split()
            if len(parts) != 2:
                continue
            st, n = parts[0].lstrip("0") or "0", int(parts[1])
            key = st if st != "200" or n >= self.want else "200 short"
            with self.lock:
                self.counts[key] = self.counts.get(key, 0) + 1

    def end(self):
        """Stops the clients (a request cut short is not counted)."""
        with self.lock:
            counts = dict(self.counts)
        for p in self.procs:
            if p.poll() is None:
                p.terminate()
        for p in self.procs:
            p.wait()
        for t in self.ts:
            t.join()
        return counts


class Peak:
    """The server's peak RSS, sampled every 20 ms."""

    def __init__(self, pid):
        self.pid, self.peak, self.stop = pid, 0.0, threading.Event()
        self.t = threading.Thread(target=self._run, daemon=True)
        self.t.start()

    def _run(self):
        while not self.stop.is_set():
            self.peak = max(self.peak, rss_mb(self.pid))
            self.stop.wait(0.02)

    def end(self):
        self.stop.set()
        self.t.join()
        return self.peak


def refused(counts):
    return sum(v for k, v in counts.items() if k != "200")


def users_of(srv, path, n, seconds, what, want=REPORT):
    users = Clients(srv.port, path, n, want)
    time.sleep(seconds)
    counts = users.end()
    srv.figures = {"users": counts}
    if not counts.get("200"):
        return ["%s: no answer at all: %r" % (what, counts)]
    if refused(counts):
        return ["%s: %d of %d requests not answered in full: %r" % (
            what, refused(counts), sum(counts.values()), counts)]
    return []


def case_users(srv, n=16):
    return users_of(srv, "/report", n, 5, "%d clients of a 2 MiB report" % n)


def case_marked(srv):
    st, n = ask(srv.port, "/item/big")
    if st != 200 or n != REPORT:
        return ["/item/big answered %s with %d bytes" % (st, n)]
    return users_of(srv, "/item/small", 12, 4, "12 clients of /item/:n after one 2 MiB request", 1)


def case_flood(srv):
    flood = Clients(srv.port, "/report", 60, REPORT)
    time.sleep(1)
    bad = users_of(srv, "/other", 8, 5, "8 clients of /other beside 60 flooding /report")
    srv.figures["flood"] = flood.end()
    return bad


def burst(srv, path, n, want_status, bound_mb, what):
    """n requests of path at once; every answer must be one of want_status;
    the server's RSS must stay within bound_mb of its idle RSS."""
    for _ in range(3):  # the route learnt small, the workers' first use over
        ask(srv.port, "/item/small")
        ask(srv.port, "/ping")
    base = rss_mb(srv.proc.pid)
    peak = Peak(srv.proc.pid)
    counts, lock, go = {}, threading.Lock(), threading.Barrier(n)

    def one():
        go.wait()
        st, _ = ask(srv.port, path, 60)
        with lock:
            counts[str(st)] = counts.get(str(st), 0) + 1
    ts = [threading.Thread(target=one, daemon=True) for _ in range(n)]
    for t in ts:
        t.start()
    for t in ts:
        t.join()
    top = peak.end()
    srv.figures = {"users": counts, "base_mb": base, "peak_mb": top, "bound_mb": bound_mb}
    bad = []
    if set(counts) - set(want_status) or not counts.get("200"):
        bad.append("%s: answers %r" % (what, counts))
    if top - base > bound_mb:
        bad.append("%s: the server grew by %.0f MB (from %.0f to %.0f MB), more than %d MB" % (
            what, top - base, base, top, bound_mb))
    return bad


def case_burst(srv):
    return burst(srv, "/item/huge", 200, {"200", "503"}, BURST_BUDGET_MB + OVERSHOOT_MB + MARGIN_MB,
                 "200 requests building 4 MiB at once")


def case_collection_burst(srv, kind):
    bad = burst(srv, "/item/" + kind, 200, {"200", "503"}, BURST_BUDGET_MB + OVERSHOOT_MB + MARGIN_MB,
                "200 requests building a 4 MiB %s at once" % kind)
    st, _ = ask(srv.port, "/ping")
    if st != 200:
        bad.append("/ping after the burst answered %s" % st)
    return bad


def case_unread(srv):
    """Replies that differ are held one each until sent: the clients that
    read none of theirs hold the budget, not memory past it."""
    for _ in range(3):
        ask(srv.port, "/unique/first")
        ask(srv.port, "/ping")
    base = rss_mb(srv.proc.pid)
    peak = Peak(srv.proc.pid)
    socks = []
    for k in range(100):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.connect(("127.0.0.1", srv.port))
        s.sendall(("GET /unique/%d HTTP/1.1\r\nHost: x\r\n\r\n" % k).encode())
        socks.append(s)
    time.sleep(6)
    top = peak.end()
    for s in socks:
        s.close()
    bound = BURST_BUDGET_MB + OVERSHOOT_MB + MARGIN_MB
    srv.figures = {"base_mb": base, "peak_mb": top, "bound_mb": bound}
    bad = []
    if top - base > bound:
        bad.append("100 unread replies of 8 MiB each: the server grew by %.0f MB (from %.0f to %.0f MB), more "
                   "than %d MB" % (top - base, base, top, bound))
    time.sleep(1)
    st, n = ask(srv.port, "/unique/last")
    if st != 200 or n < REPORT:
        bad.append("/unique/last after the clients left answered %s with %d bytes" % (st, n))
    return bad


SLICE_NS = 100000  # QUIB__HTTP_SLICE_NS


def slice_faults(pid):
    """civetweb's threads of server pid not at the short slice of a core,
    where the kernel gives threads slices of their own (6.12 and later) and
    tells them in /proc."""
    release = tuple(int(x) for x in os.uname().release.split(".")[:2] if x.isdigit())
    if release < (6, 12):
        return []
    off = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                name = f.read().strip()
            with open("/proc/%d/task/%s/sched" % (pid, tid)) as f:
                told = [line.split(":")[1].strip() for line in f if line.startswith("se.slice")]
        except OSError:  # ended meanwhile
            continue
        if name.startswith("civetweb") and told and int(told[0]) != SLICE_NS:
            off[told[0]] = off.get(told[0], 0) + 1
    return ["civetweb's threads at slices (ns: threads) %r, not %d ns" % (off, SLICE_NS)] if off else []


def case_sql_burst(srv):
    bad = burst(srv, "/sqlbig", 200, {"200", "503"}, DB_HEAP_MB + BURST_BUDGET_MB + MARGIN_MB,
                "200 queries building 4 MiB in SQLite at once")
    for _ in range(50):  # a worker ends its request just after its answer went out
        late = slice_faults(srv.proc.pid)
        if not late:
            break
        time.sleep(0.05)
    return bad + late


CASES = {"users": (case_users, {}),
         "users4": (lambda srv: case_users(srv, 4), {}),
         "users8": (lambda srv: case_users(srv, 8), {}),
         "marked": (case_marked, {}),
         "flood": (case_flood, {}),
         "burst": (case_burst, {"QUIB_HTTP_MEMORY": "%dM" % BURST_BUDGET_MB}),
         "list_burst": (lambda srv: case_collection_burst(srv, "list"), {"QUIB_HTTP_MEMORY": "%dM" % BURST_BUDGET_MB}),
         "map_burst": (lambda srv: case_collection_burst(srv, "map"), {"QUIB_HTTP_MEMORY": "%dM" % BURST_BUDGET_MB}),
         "unread": (case_unread, {"QUIB_HTTP_MEMORY": "%dM" % BURST_BUDGET_MB}),
         "sql_burst": (case_sql_burst, {"QUIB_HTTP_MEMORY": "%dM" % BURST_BUDGET_MB})}


class MemServer(Server):
    def __init__(self, exe, tmp, env):
        Server.__init__(self, exe, tmp)
        self.env, self.figures = env, {}

    def start(self):
        saved = dict(os.environ)
        os.environ.update(self.env)
        try:
            Server.start(self)
        finally:
            os.environ.clear()
            os.environ.update(saved)


def build(quib, tmp):
    exe = os.path.join(tmp, "reports")
    b = subprocess.run([os.path.abspath(quib), "--syntax=1", "BUILD", os.path.join(HERE, "memory", "reports.quib"),
                        "-o", exe], capture_output=True, text=True, cwd=tmp)
    if b.returncode != 0:
        raise SystemExit("FAIL BUILD:\n" + b.stdout + b.stderr)
    return exe


def bound_mb(name):
    """What the server may grow by in a case: its budget (the default where
    the case sets none: the burst cases set 64 MiB), one request past it,
    SQLite's heap, and the margin."""
    env = CASES[name][1]
    budget = BURST_BUDGET_MB if "QUIB_HTTP_MEMORY" in env else default_budget_mb()
    return budget + OVERSHOOT_MB + DB_HEAP_MB + MARGIN_MB


def default_budget_mb():
    """The default budget: a sixteenth of the machine's memory, within 64
    and 256 MiB (QUIB_HTTP_MEMORY_MIN and _MAX)."""
    total = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE") / 16 / MIB
    return int(min(256, max(64, total)))


def run_case(exe, tmp, name, during=None):
    """One case on a fresh server: (faults, figures). during(srv, done) runs
    beside the case (the bench's /ping probe); its result joins the figures
    as "during"."""
    fn, env = CASES[name]
    srv = MemServer(exe, tmp, env)
    srv.start()
    try:
        if during:
            done, got = threading.Event(), []
            t = threading.Thread(target=lambda: got.append(during(srv, done)))
            t.start()
        bad = fn(srv)
        if during:
            done.set()
            t.join()
            srv.figures["during"] = got[0] if got else None
    finally:
        rc = srv.stop()
    if rc != 0 and not bad:
        bad = ["the server ended with %r" % rc]
    return bad, srv.figures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quib", required=True)
    ap.add_argument("--only", choices=sorted(CASES))
    a = ap.parse_args()
    failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        exe = build(a.quib, tmp)
        for name in CASES:
            if a.only and name != a.only:
                continue
            bad, figures = run_case(exe, tmp, name)
            for line in bad:
                print("FAIL %s: %s" % (name, line))
            failed += bool(bad)
            if not bad:
                print("ok: %s %r" % (name, figures))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
