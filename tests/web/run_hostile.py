#!/usr/bin/env python3
"""One hostile client must not stop a web program. tests/web/hostile/notes.quib
is built with the real quib and served; each attack of the table runs against
it while an ordinary client asks /ping (a route that runs without the
server's run lock) and /peek (one that takes it): every answer must come,
and (but for one in five, on a busy machine) within PROBE_S. Then the
attack's own check:

  slow_body      a POST /login body of 100000 bytes sent one byte a second:
                 answered 408 and closed once the request's 10 s are up
  slow_bodies    300 of those: every connection closed by the server
  unread_stream  event streams of a signed-in user whose client never reads
                 (a small receive buffer and a first event of 3 MB, more than the kernel holds);
                 the server's peak memory grows by a few times the value at most
  streams        300 event streams from one address: exactly its share (16)
                 served, the others answered 503 with Retry-After, a login
                 still answered; then streams from four more addresses:
                 exactly the server's cap (64) open at once; once all are
                 closed their places come back; a client that closes its
                 share of streams and at once opens as many again is served,
                 also while a gone stream's worker is busy elsewhere
  slow_headers   300 clients sending their headers a byte at a time,
                 reconnecting whenever they are dropped
  lock           a handler holding the run lock for seconds (a slow query):
                 /ping and a login, which need no lock, are still answered
  stop           output to a pipe: a handler's line arrives while the server
                 runs; SIGTERM right after a sign-up's reply, while its
                 handler still works, a slow request waits for its reply
                 and an event stream runs: the slow request is answered,
                 the server exits 0 with the stream's watch_queries line,
                 and once started again the sign-up's flow and code are
                 still there
  big_replies    300 clients ask a 3 MB reply (/bigcell) and never read it,
                 the server on two cores: its memory grows by a few copies
                 of the value at most, and is given back once they leave
  big_reads      the same of routes that read the note from the database
                 without the run lock (/bignote, and /bignote.json flooded
                 before it ever answered), /ping answered meanwhile
  big_streams    60 event streams of big's 3 MB note that never read and 3
                 that do, from several addresses, twice: every stream served,
                 the same bound plus half a megabyte a stream, and the second
                 round adds nothing to what the first left
  stream_starts  63 event streams of big's note that never read, begun side
                 by side: every one served, the server's peak memory grows by
                 a few times the note plus 64 KiB a stream, they begin within
                 a few times what streams of an 8-byte note take, and a route
                 needing the run lock is answered while they beat; a stream
                 of another user's note sends that note; once another process
                 changed the note a running stream sends it, and a new stream
                 begins with it
  stream_rounds  five rounds of big_streams' clients: the server's memory
                 after a round must not grow round after round
  reconnect      300 clients ask /bigcell (its handler takes the run lock),
                 read nothing and connect again (closing, half-closing, or
                 pipelining 4): /ping is answered in time, and a client
                 that reads gets the whole reply or a 503 with Retry-After
  reconnect_reads  the same of /bignote (read from the database, no run
                 lock), and the server's memory bounded as in big_reads
  crowd          /hold keeps the run lock 3 s while 4, then 180 clients ask
                 /crowd (which needs it): they wait and are answered 200;
                 then again with 240 clients, leaving fewer than one worker
                 in 8 free: those that waited 100 ms are answered 503 with
                 Retry-After: 1, the rest 200, and /crowd's handler ran
                 once for each 200, never for a 503
  drain          SIGTERM while /long (a 25 s handler) runs and 20 clients
                 keep asking /ping: every request begun during the drain
                 is answered 503, /long gets its 503 when the drain's 10 s
                 are up, and the server exits 0 within 11 s; then a second
                 SIGTERM ends a drain at once

  run_hostile.py --quib QUIB [--only NAME]
"""
import argparse
import os
import random
import selectors
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_web import FORM, ask, free_port, wait_listening  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from fast_hash_cc import fast_hash_env  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
PROBE_S = 1.0
# Every answer must come within this; a server an attack has stopped does
# not answer at all, while one on a machine busy with other tests may need
# a few seconds now and then.
HARD_S = 10.0


class Server:
    def __init__(self, exe, tmp):
        self.exe, self.tmp, self.lines = exe, tmp, []

    def start(self):
        self.port = free_port()
        self.proc = subprocess.Popen([self.exe], cwd=self.tmp, env=dict(os.environ, QUIB_HTTP_PORT=str(self.port)),
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        threading.Thread(target=self._read, daemon=True).start()
        if not wait_listening(self.port, self.proc):
            raise SystemExit("FAIL the server did not start: " + self.proc.stderr.read()[-2000:])

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line.rstrip("\n"))

    def saw(self, line, within):
        end = time.time() + within
        while time.time() < end:
            if line in self.lines:
                return True
            time.sleep(0.02)
        return line in self.lines

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return "hung"


def request(port, method, path, body=None, cookie=None, timeout=PROBE_S):
    """ask() with the fields of a form (a dict) and a cookie."""
    headers = {"Cookie": cookie} if cookie else {}
    if body is not None:
        body = urllib.parse.urlencode(body)
        headers.update(FORM)
    return ask(port, method, path, body, headers, timeout)


def cookie_of(set_cookie, old=""):
    jar = dict(p.split("=", 1) for p in old.split("; ") if "=" in p)
    for part in set_cookie.split(", "):
        name, _, value = part.split(";")[0].partition("=")
        if name.startswith("quib_"):
            jar[name] = value
    return "; ".join("%s=%s" % kv for kv in jar.items())


def login(port, email="ada@example.com", password="ada-password", timeout=10):
    st, text, sc, _ = request(port, "POST", "/login", {"email": email, "password": password}, timeout=timeout)
    return cookie_of(sc) if st == 200 else None


def probes(port, seconds, extra=(), locked=True):
    """Asks /ping and /peek (and extra) every 0.25 s for `seconds`: what
    went wrong. Every answer must come within HARD_S, and all but one
    in five (a machine busy with other tests is slow now and then) within
    PROBE_S. Without `locked`, /ping only: an attack whose own requests
    take the run lock one after another delays /peek by design."""
    wrong, slow, n, end = [], [], 0, time.time() + seconds
    asks = [("GET", "/ping", None, 200)] + ([("GET", "/peek", None, 200)] if locked else [])
    while time.time() < end:
        for method, path, body, want in asks + list(extra):
            st, text, _, took = request(port, method, path, body, timeout=HARD_S)
            n += 1
            line = "%s %s -> %s %r in %.2f s" % (method, path, st, text[:60], took)
            if st != want:
                wrong.append(line)
            elif took > PROBE_S:
                slow.append(line)
        time.sleep(0.25)
    return wrong + (slow if len(slow) * 5 > n else [])


def connect(port, head, rcvbuf=None, source=None):
    s = socket.socket()
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    if source:
        s.bind((source, 0))
    s.settimeout(5)
    s.connect(("127.0.0.1", port))
    s.sendall(head)
    s.setblocking(False)
    return s


def closed_by_server(s):
    """(closed, first bytes received)."""
    got = b""
    try:
        while True:
            d = s.recv(65536)
            if not d:
                return True, got
            got += d
    except BlockingIOError:
        return False, got
    except OSError:
        return True, got


def read_to_close(s):
    """All a socket receives until the server closes it (or its time limit
    passes); the socket is closed after."""
    got = b""
    try:
        while True:
            d = s.recv(1 << 16)
            if not d:
                break
            got += d
    except OSError:
        pass
    s.close()
    return got


def slow_bodies(port, n, seconds):
    head = (b"POST /login HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            b"Content-Length: 100000\r\n\r\ne")
    socks = [connect(port, head) for _ in range(n)]
    stop = threading.Event()
    left, answers = {}, {}

    def drip():
        started = time.time()
        while not stop.is_set() and time.time() - started < seconds:
            for i, s in enumerate(socks):
                if i in left:
                    continue
                closed, got = closed_by_server(s)
                answers[i] = answers.get(i, b"") + got
                if closed:
                    left[i] = time.time() - started
                    continue
                try:
                    s.send(b"x")
                except OSError:
                    left[i] = time.time() - started
            stop.wait(1.0)

    t = threading.Thread(target=drip)
    t.start()
    return socks, stop, t, left, answers


def attack_slow_body(srv):
    socks, stop, t, left, answers = slow_bodies(srv.port, 1, 14)
    bad = probes(srv.port, 3)
    t.join()
    for s in socks:
        s.close()
    if 0 not in left or left[0] > 12.5:
        bad.append("a body sent a byte a second was not cut off within the request's 10 s: %r" % left)
    elif not answers.get(0, b"").startswith(b"HTTP/1.1 408"):
        bad.append("the slow body's answer: %r" % answers.get(0, b"")[:60])
    return bad


def attack_slow_bodies(srv):
    socks, stop, t, left, answers = slow_bodies(srv.port, 300, 13)
    bad = probes(srv.port, 3)
    t.join()
    for s in socks:
        s.close()
    if len(left) < 300:
        bad.append("%d of 300 slow bodies still open after 13 s" % (300 - len(left)))
    return bad


def open_streams(port, cookie, n, rcvbuf=None, path="/stream", source=None):
    head = ("GET %s HTTP/1.1\r\nHost: x\r\nCookie: %s\r\n\r\n" % (path, cookie)).encode()
    return [connect(port, head, rcvbuf, source) for _ in range(n)]


BIG_NOTE_MB = 3.0  # the note notes.quib gives big@example.com


def peak_mb(pid):
    """The peak resident memory of process pid so far, in MB."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def attack_unread_stream(srv):
    cookie = login(srv.port, "big@example.com", "big-password")
    if not cookie:
        return ["login failed"]
    before = peak_mb(srv.proc.pid)
    socks = open_streams(srv.port, cookie, 2, rcvbuf=1024, path="/slowstream")
    time.sleep(2)  # their first event, 3 MB, is read and copied under the lock
    bad = probes(srv.port, 4)
    grown = peak_mb(srv.proc.pid) - before
    # 64 MB of events sent without a pause under the run lock: what the
    # client does not read is not kept (a buffer of 64 KiB goes out, or the
    # stream is dropped).
    socks += open_streams(srv.port, cookie, 1, rcvbuf=1024, path="/burst")
    bad += probes(srv.port, 3)
    burst = peak_mb(srv.proc.pid) - before - grown
    for s in socks:
        s.close()
    print("unread_stream: peak memory grew %.1f MB, then %.1f MB in a burst" % (grown, burst))
    if burst > 16:
        bad.append("an unread burst of 64 MB of events grew the server's peak memory by %.0f MB" % burst)
    return bad


STREAM_CAP, STREAM_SHARE = 64, 16


def stream_from(port, cookie, source, path="/stream"):
    """An event stream asked for from the loopback address source: (socket,
    "200", "503" with Retry-After, or what else came)."""
    s = socket.socket()
    s.bind((source, 0))
    s.settimeout(5)
    s.connect(("127.0.0.1", port))
    s.sendall(("GET %s HTTP/1.1\r\nHost: x\r\nCookie: %s\r\n\r\n" % (path, cookie)).encode())
    got = b""
    try:
        while b"\r\n\r\n" not in got:
            d = s.recv(4096)
            if not d:
                break
            got += d
    except OSError:
        pass
    head = got.split(b"\r\n\r\n")[0]
    status = head[9:12].decode("latin-1")
    if status == "503" and b"Retry-After:" not in head:
        status = "503 without Retry-After"
    return s, status


def streams_from(port, cookie, sources, each, path="/stream"):
    """each streams from every source: (sockets, how many got each answer)."""
    socks, counts = [], {}
    for source in sources:
        for _ in range(each):
            s, status = stream_from(port, cookie, source, path)
            socks.append(s)
            counts[status] = counts.get(status, 0) + 1
    return socks, counts


# A client whose streams all drop (a network blip) opens them again at once,
# as a browser does: its closed streams must not keep the places it needs.
# Their beats are a second apart, so a place kept until the next beat shows.
# Half of them read what came before closing (the server sees a FIN), half
# leave it unread (a reset).
RECONNECTS = 3


def close_read(s):
    s.setblocking(False)
    try:
        while s.recv(65536):
            pass
    except OSError:
        pass
    s.close()


def reconnect_streams(port, cookie):
    bad = []
    for k in range(RECONNECTS):
        socks, counts = streams_from(port, cookie, ["127.0.0.11"], STREAM_SHARE, "/slowstream")
        for i, s in enumerate(socks):
            if i % 2:
                close_read(s)
            else:
                s.close()
        if counts != {"200": STREAM_SHARE}:
            bad.append("%d streams from one address, round %d of opening them as soon as the last closed: %r" % (
                STREAM_SHARE, k + 1, counts))
    return bad


# The same when the gone stream's worker is busy elsewhere and cannot see
# its client go (here waiting on stuck.db, which the test holds locked):
# the client's next stream must find its place all the same, at once; and
# when that worker ends at last, it must not give back the place its
# successor now holds.
def reconnect_past_stuck(srv, cookie):
    bad = []
    db = sqlite3.connect(os.path.join(srv.tmp, "stuck.db"), isolation_level=None)
    db.execute("CREATE TABLE IF NOT EXISTS t(x)")
    db.execute("BEGIN EXCLUSIVE")
    held = []
    try:
        held, counts = streams_from(srv.port, cookie, ["127.0.0.12"], STREAM_SHARE - 1, "/slowstream")
        for how, close in (("reset", lambda s: s.close()), ("closed", close_read)):
            if len(held) == STREAM_SHARE:
                held.pop().close()
            began = time.time()
            stuck, first = stream_from(srv.port, cookie, "127.0.0.12", "/stuckstream")
            took = time.time() - began
            close(stuck)
            # (a route's first request, stuck, must not hold back the next
            # one of its route, whose head would come after its wait, ~5 s)
            if took > 2.5:
                bad.append("a stream of a route whose first request is stuck began after %.1f s (%s)" % (took, how))
            again, then = stream_from(srv.port, cookie, "127.0.0.12", "/slowstream")
            held.append(again)
            if (counts, first, then) != ({"200": STREAM_SHARE - 1}, "200", "200"):
                bad.append("%d streams from one address, then one whose worker is busy (%s, then %s by its client): "
                           "the next one got %s" % (STREAM_SHARE - 1, first, how, then))
        db.execute("ROLLBACK")
        time.sleep(1)
        more, counts = streams_from(srv.port, cookie, ["127.0.0.12"], 2, "/slowstream")
        held += more
        if counts != {"503": 2}:
            bad.append("once the busy workers ended, an address holding its share of streams got %r for two more"
                       % counts)
    finally:
        if db.in_transaction:
            db.execute("ROLLBACK")
        db.close()
        for s in held:
            s.close()
    return bad


def attack_streams(srv):
    cookie = login(srv.port)
    if not cookie:
        return ["login failed"]
    bad = reconnect_past_stuck(srv, cookie)
    bad += reconnect_streams(srv.port, cookie)
    socks, counts = streams_from(srv.port, cookie, ["127.0.0.1"], 300)
    if counts != {"200": STREAM_SHARE, "503": 300 - STREAM_SHARE}:
        bad.append("300 streams from one address: %r, want %d served" % (counts, STREAM_SHARE))
    creds = {"email": "ada@example.com", "password": "ada-password"}
    bad += probes(srv.port, 2, [("POST", "/login", creds, 200)])
    more, counts = streams_from(srv.port, cookie, ["127.0.0.%d" % k for k in range(2, 7)], STREAM_SHARE)
    socks += more
    if counts != {"200": STREAM_CAP - STREAM_SHARE, "503": 5 * STREAM_SHARE - (STREAM_CAP - STREAM_SHARE)}:
        bad.append("streams from five more addresses: %r, want %d served in all" % (counts, STREAM_CAP))
    for s in socks:
        s.close()
    # The places come back once the server has seen its streams' clients go.
    end, counts = time.time() + 8, {}
    while time.time() < end:
        again, counts = streams_from(srv.port, cookie, ["127.0.0.%d" % k for k in range(7, 11)], STREAM_SHARE)
        for s in again:
            s.close()
        if counts == {"200": STREAM_CAP}:
            break
        time.sleep(0.5)
    if counts != {"200": STREAM_CAP}:
        bad.append("after every stream closed, %d new ones got %r" % (STREAM_CAP, counts))
    return bad


# What the server may grow by while clients hold a value of `size` bytes
# unread or read it: the value is held once for all of them, plus the
# copies a handler makes while it runs (the run lock lets one run at once),
# plus the page caches of the database connections the workers keep, which
# SQLite holds to 64 MB all together.
GROWTH_VALUES = 8
# ... of a route holding the run lock: the value held once, the copy of the
# handler holding it, and those of the few that let it go before looking
# theirs up in the store.
GROWTH_VALUES_LOCKED = 5
DB_CACHE_MB = 64
# ... and what may stay once they left (beside what the workers that ran
# keep of their own, a few MB all together).
LEFT_VALUES = 2
LEFT_MB = 16


def rss_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


class Memory:
    """Samples the server's RSS every 50 ms: base, peak, now."""

    def __init__(self, srv):
        self.pid, self.base, self.peak = srv.proc.pid, rss_mb(srv.proc.pid), 0.0
        self.stop = threading.Event()
        self.t = threading.Thread(target=self._run)
        self.t.start()

    def _run(self):
        while not self.stop.is_set():
            self.peak = max(self.peak, rss_mb(self.pid))
            self.stop.wait(0.05)

    def end(self):
        self.stop.set()
        self.t.join()
        return self.peak - self.base, rss_mb(self.pid) - self.base


def memory_check(what, grew, left, size_mb, db_mb, values=GROWTH_VALUES):
    """db_mb: what the database's caches may add (0 when no handler of the
    attack reads the database); values: the copies the server may grow by."""
    bad = []
    if grew > values * size_mb + db_mb:
        bad.append("%s: the server grew by %.0f MB, %.1fx the %.1f MB value (at most %dx + %d MB)" % (
            what, grew, grew / size_mb, size_mb, values, db_mb))
    if left > LEFT_VALUES * size_mb + LEFT_MB + db_mb:
        bad.append("%s: %.0f MB stayed after the clients left (at most %dx the value + %d MB)" % (
            what, left, LEFT_VALUES, LEFT_MB + db_mb))
    return bad


def drain_socks(socks, stop):
    while not stop.is_set():
        for s in socks:
            closed_by_server(s)
        stop.wait(0.01)


def unread_replies(srv, path, db_mb, probe, first=True, values=GROWTH_VALUES):
    """300 clients ask path (a 3 MB reply) and never read it; probe: /ping
    is asked meanwhile and must be answered in time. With first, one
    client reads the reply before (the server has served the route once);
    else after, on a server that never served it before the flood."""
    def ask_one():
        st, text, _, _ = request(srv.port, "GET", path, timeout=10)
        if st != 200 or len(text) < 1000000:
            return None, ["%s answered %s with %d bytes" % (path, st, len(text))]
        return len(text) / 1048576.0, []
    if first:
        size, bad = ask_one()
        if bad:
            return bad
    mem = Memory(srv)
    head = ("GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % path).encode()
    socks = [connect(srv.port, head, 4096) for _ in range(300)]
    bad = probes(srv.port, 4, locked=False) if probe else []
    if not probe:
        # Their handlers take the run lock one after another, holding workers
        # meanwhile: /ping's time here is bench/http_attack.sh's to report.
        time.sleep(4)
    for s in socks:
        s.close()
    time.sleep(1.5)
    grew, left = mem.end()
    if not first:
        size, late = ask_one()
        if late:
            return bad + late
    return bad + memory_check("300 unread 3 MB replies of %s" % path, grew, left, size, db_mb, values)


def pin(srv, cores):
    """The server's threads (those it starts later too) on `cores` of ours."""
    cpus = set(sorted(os.sched_getaffinity(0))[:cores])
    for tid in os.listdir("/proc/%d/task" % srv.proc.pid):
        try:
            os.sched_setaffinity(int(tid), cpus)
        except OSError:
            pass  # a thread that ended meanwhile


def attack_big_replies(srv):
    return unread_replies(srv, "/bigcell", 0, False, values=GROWTH_VALUES_LOCKED)


def attack_big_replies_two_cores(srv):
    """Where cores are few, requests that let the run lock go still holding
    their copy would pile up behind the handlers making new ones. (The
    bench runs attack_big_replies on every core, as its idle /ping.)"""
    pin(srv, 2)
    return attack_big_replies(srv)


def attack_big_reads(srv):
    """The same of routes that read the note from the database and take no
    run lock, as it is and wrapped in JSON: their handlers would run side
    by side. The JSON one is flooded before any request of it was served."""
    return (unread_replies(srv, "/bignote.json", DB_CACHE_MB, True, first=False) +
            unread_replies(srv, "/bignote", DB_CACHE_MB, True))


# Big streams: what one more stream of a value may cost beside the value's
# shared copies (its own buffer of 64 KiB, its worker, its connection).
STREAM_MB = 0.25
SECOND_ROUND_VALUES = 4


def peek_head(s):
    """The first bytes a socket got, left unread."""
    try:
        return s.recv(300, socket.MSG_PEEK)
    except OSError:
        return b""


def big_stream_round(srv, cookie):
    """60 streams of big's note that never read (15 from each of four
    addresses: the per-client share lets them all in) and 3 that do, held
    open for a while once every one has its first answer."""
    unread = []
    for k in range(2, 6):
        unread += open_streams(srv.port, cookie, 15, rcvbuf=1024, path="/slowstream", source="127.0.0.%d" % k)
    read = open_streams(srv.port, cookie, 3, path="/slowstream", source="127.0.0.6")
    stop, heads = threading.Event(), {}

    def reading():
        while not stop.is_set():
            for s in read:
                got = closed_by_server(s)[1]
                if s not in heads and got:
                    heads[s] = got[:12]
            stop.wait(0.01)

    reader = threading.Thread(target=reading)
    reader.start()
    # Each stream reads the value under the run lock as it starts: on a busy
    # machine the last may wait some seconds.
    end = time.time() + 30
    while time.time() < end:
        for s in unread:
            if s not in heads and peek_head(s):
                heads[s] = peek_head(s)
        if len(heads) == 63:
            break
        time.sleep(0.1)
    bad = probes(srv.port, 2, locked=False)
    stop.set()
    reader.join()
    served = sum(1 for h in heads.values() if h[:12] == b"HTTP/1.1 200")
    for s in unread + read:
        s.close()
    time.sleep(2)
    return bad + ([] if served == 63 else ["%d of 63 streams were served: %r" % (served, sorted(set(heads.values())))])


def attack_big_streams(srv):
    cookie = login(srv.port, "big@example.com", "big-password")
    if not cookie:
        return ["login failed"]
    st, text, _, _ = request(srv.port, "GET", "/bigcell", timeout=10)
    size = len(text) / 1048576.0
    mem = Memory(srv)
    bad = big_stream_round(srv, cookie)
    first = rss_mb(srv.proc.pid) - mem.base
    # A second round must not add to what the first left.
    bad += big_stream_round(srv, cookie)
    grew, left = mem.end()
    print("big_streams: grew %.0f MB (%.1fx the value), left %.0f MB after one round, %.0f after two" % (
        grew, grew / size, first, left))
    bad += memory_check("60 unread and 3 read streams of a %.1f MB value" % size, grew, left, size,
                        63 * STREAM_MB)
    # (The workers the second round ran on keep their own database
    # connections: a little more, never another copy a stream.)
    if left > first + SECOND_ROUND_VALUES * size:
        bad.append("a second round of streams added %.0f MB to the %.0f MB the first left" % (left - first, first))
    return bad


# Stream starts: 63 event streams of big's note opened side by side each
# take the one copy the others hold; the note is read again only once its
# file changed, whoever changed it.
STARTS = 63
START_VALUES = 4  # the shared copy, the one read that made it, and slack
START_BUFFER_MB = 64 / 1024.0  # what a stream may cost beside: its buffer of 64 KiB
START_TIME_RATIO = 8  # starts of the big note against starts of an 8-byte one


def reset_peak(pid):
    """From now on VmHWM counts from the present RSS."""
    with open("/proc/%d/clear_refs" % pid, "w") as f:
        f.write("5")


def stream_starts(port, cookie):
    """STARTS unread streams of /slowstream from four addresses (the
    per-client share lets them all in): (sockets, seconds until each has its
    first bytes, how many of them began 200)."""
    began, socks = time.time(), []
    for k in range(STARTS):
        socks += open_streams(port, cookie, 1, rcvbuf=1024, path="/slowstream", source="127.0.0.%d" % (2 + k % 4))
    heads, end = {}, time.time() + 30
    while len(heads) < STARTS and time.time() < end:
        for s in socks:
            if s not in heads and peek_head(s):
                heads[s] = peek_head(s)
        time.sleep(0.01)
    took = time.time() - began
    return socks, took, sum(1 for h in heads.values() if h.startswith(b"HTTP/1.1 200"))


def first_event(s, within, prefix=b""):
    """The first bytes of the first event whose data begins with prefix (of
    any, without one) on stream socket s, read for at most `within` s."""
    got, end = b"", time.time() + within
    s.settimeout(1)
    while time.time() < end:
        at = got.find(b"data: " + prefix)
        if at >= 0 and (len(got) >= at + 6 + 16 or b"\n" in got[at:]):
            return got[at + 6:at + 6 + 16].split(b"\n")[0]
        try:
            d = s.recv(1 << 20)
        except socket.timeout:
            continue
        except OSError:
            break
        if not d:
            break
        got += d
    return None


def close_all(socks):
    for s in socks:
        s.close()


def attack_stream_starts(srv):
    big = login(srv.port, "big@example.com", "big-password")
    ada = login(srv.port)
    if not big or not ada:
        return ["login failed"]
    st, text, _, _ = request(srv.port, "GET", "/bigcell", timeout=10)
    size = len(text) / 1048576.0
    bad = []
    # The same starts with an 8-byte note: what a start costs beside its value.
    socks, small, served = stream_starts(srv.port, ada)
    close_all(socks)
    time.sleep(2.5)  # each sees its client gone at its next beat
    pid = srv.proc.pid
    reset_peak(pid)
    before = rss_mb(pid)
    socks, took, served = stream_starts(srv.port, big)
    grew = peak_mb(pid) - before
    print("stream_starts: %d streams of a %.1f MB note began in %.2f s (%.2f s for an 8-byte note), "
          "peak memory grew %.1f MB (%.1fx the note)" % (STARTS, size, took, small, grew, grew / size))
    if served != STARTS:
        bad.append("%d of %d streams of the note began 200" % (served, STARTS))
    if grew > START_VALUES * size + STARTS * START_BUFFER_MB:
        bad.append("%d streams of a %.1f MB note grew the server by %.0f MB, %.1fx the note (at most %dx + %.0f KiB "
                   "a stream)" % (STARTS, size, grew, grew / size, START_VALUES, START_BUFFER_MB * 1024))
    if took > START_TIME_RATIO * max(small, 0.25):
        bad.append("%d streams of a %.1f MB note took %.2f s to begin, those of an 8-byte note %.2f s (at most %dx)" % (
            STARTS, size, took, small, START_TIME_RATIO))
    # While they beat, once a second each, a request that needs the run lock
    # is still answered in time: a beat parks and takes back the note's
    # hold, copying nothing.
    bad += probes(srv.port, 3)
    # Places for the checks below.
    close_all(socks[:8])
    time.sleep(2.5)
    # Another user's stream, while the note's are held: that user's own value.
    other = open_streams(srv.port, ada, 1, path="/slowstream", source="127.0.0.7")[0]
    got = first_event(other, 10)
    if got != b"ada-note":
        bad.append("a stream of ada's note, beside big's, sent %r" % got)
    # Another process changes the note: a running stream sends the new one,
    # and a stream begun after it starts with the new one.
    reading = open_streams(srv.port, big, 1, path="/slowstream", source="127.0.0.7")[0]
    if not first_event(reading, 10):
        bad.append("a stream of the note sent no event")
    con = sqlite3.connect(os.path.join(srv.tmp, "app.db"), timeout=10)
    con.execute("UPDATE notes SET body = 'changed-' || hex(randomblob(1450000)) WHERE user_id = "
                "(SELECT id FROM quib_users WHERE email = 'big@example.com')")
    con.commit()
    con.close()
    if not first_event(reading, 10, b"changed-"):
        bad.append("a running stream did not send the note another process changed")
    late = open_streams(srv.port, big, 1, path="/slowstream", source="127.0.0.8")[0]
    got = first_event(late, 10)
    if not got or not got.startswith(b"changed-"):
        bad.append("a stream begun after another process changed the note began with %r" % got)
    close_all(socks[8:] + [other, reading, late])
    return bad


# Rounds of streams: what one round of clients leaves must not add up.
# Each round also reaches workers that never ran before, whose first use
# adds a little until every worker has run: enough rounds that this has
# levelled off, so only what adds up every round fails.
ROUNDS = 5
ROUND_VALUES = 0.8  # a round after the first may leave this much more, in values


def server_conns(port):
    """Connections the server on port still has open (its side of them)."""
    n = 0
    for name in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(name) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        # local address, state: 0A is a listener
        n += sum(1 for r in rows if int(r.split()[1].split(":")[1], 16) == port and r.split()[3] != "0A")
    return n


def settled_mb(srv, seconds=1.5):
    """The server's smallest RSS over a while once it has closed every
    connection (its streams notice their clients gone at their next beat):
    a value the last stream let go of a moment ago is not counted."""
    end = time.time() + 30
    while server_conns(srv.port) and time.time() < end:
        time.sleep(0.1)
    pid = srv.proc.pid
    end, low = time.time() + seconds, rss_mb(pid)
    while time.time() < end:
        time.sleep(0.05)
        low = min(low, rss_mb(pid))
    return low


def attack_stream_rounds(srv):
    """Round after round of big_stream_round: civetweb gives each new client
    the worker that waited longest, so every round reaches workers that never
    ran before; what a worker keeps of a stream it served (its stack, its
    database connection) would add up round after round."""
    cookie = login(srv.port, "big@example.com", "big-password")
    if not cookie:
        return ["login failed"]
    st, text, _, _ = request(srv.port, "GET", "/bigcell", timeout=10)
    size = len(text) / 1048576.0
    bad, after = [], []
    for _ in range(ROUNDS):
        # (whether every stream was served is big_streams' check)
        bad += [b for b in big_stream_round(srv, cookie) if "streams were served" not in b]
        after.append(settled_mb(srv))
    steps = [b - a for a, b in zip(after, after[1:])]
    print("stream_rounds: RSS after each round %s MB" % ", ".join("%.1f" % x for x in after))
    if all(d > ROUND_VALUES * size for d in steps):
        bad.append("every round added memory: %s MB after rounds of a %.1f MB value (a round may add %.1f MB)" % (
            ", ".join("%.1f" % x for x in after), size, ROUND_VALUES * size))
    return bad


RECONNECT_CLIENTS, RECONNECT_S = 300, 6.0


def attack_reconnect(srv, path="/bigcell", db_mb=None):
    """300 clients ask for the 3 MB reply (path) and read none of it,
    then start again on a new connection, for RECONNECT_S: a third close
    after 0.2 to 2 s, a third half-close (their request sent, their side
    shut) and close a while later, a third keep the connection alive and
    send 4 such requests at once (pipelined). Whatever the server does
    with the ones that went, new ones keep coming. With db_mb, the
    server's memory is checked too (db_mb: what its database caches may
    add)."""
    one = ("GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % path).encode()
    mem = Memory(srv) if db_mb is not None else None
    rng = random.Random(53)
    live = {}  # socket -> (kind, when to close it)
    made, failed = [0], [0]

    def start(i):
        kind = i % 3
        try:
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.settimeout(2)
            s.connect(("127.0.0.1", srv.port))
            s.sendall(one * (4 if kind == 2 else 1))
            if kind == 1:
                s.shutdown(socket.SHUT_WR)
            live[s] = (i, time.time() + rng.uniform(0.2, 2.0))
            made[0] += 1
        except OSError:
            failed[0] += 1

    stop = threading.Event()

    def keep():
        for i in range(RECONNECT_CLIENTS):
            start(i)
        while not stop.is_set():
            now = time.time()
            for s, (i, due) in list(live.items()):
                if now >= due:
                    del live[s]
                    s.close()
                    start(i)
            stop.wait(0.02)
        for s in live:
            s.close()

    t = threading.Thread(target=keep)
    t.start()
    time.sleep(1.0)
    # /ping needs no lock: it must find a worker. A client that reads gets
    # the whole reply or a 503 it may try again.
    bad = probes(srv.port, RECONNECT_S - 1.0, locked=False)
    st, text, headers, _ = ask_raw(srv.port, path)
    if not ((st == 200 and len(text) > 1000000) or (st == 503 and "Retry-After" in headers)):
        bad.append("a client reading %s got %s with %d bytes" % (path, st, len(text)))
    stop.set()
    t.join()
    print("reconnect: %d connections made, %d failed to connect" % (made[0], failed[0]))
    if mem:
        time.sleep(1.5)
        grew, left = mem.end()
        # What the gone clients asked may still be worked off: a 503 with
        # Retry-After is asked again.
        end = time.time() + HARD_S
        st, text, headers, _ = ask_raw(srv.port, path)
        while st == 503 and "Retry-After" in headers and time.time() < end:
            time.sleep(0.5)
            st, text, headers, _ = ask_raw(srv.port, path)
        if st != 200:
            return bad + ["%s answered %s once the clients left" % (path, st)]
        bad += memory_check("300 clients asking %s again and again" % path, grew, left, len(text) / 1048576.0, db_mb)
    return bad


def attack_reconnect_reads(srv):
    """The same of /bignote, read from the database without the run lock."""
    return attack_reconnect(srv, "/bignote", DB_CACHE_MB)
# Crowds waiting for the run lock, and whether they leave fewer than one of
# the server's 256 workers in 8 free: 180 leave 75, 240 leave 15.
CROWDS = ((4, False), (180, False), (240, True))


def attack_crowd(srv):
    bad, ok = [], 0
    for clients, scarce in CROWDS:
        answers = []
        holder = threading.Thread(target=lambda: answers.append(("hold",) + ask_raw(srv.port, "/hold")[:3]))
        holder.start()
        time.sleep(0.5)
        crowd = [threading.Thread(target=lambda: answers.append(("crowd",) + ask_raw(srv.port, "/crowd")[:3]))
                 for _ in range(clients)]
        for t in crowd:
            t.start()
        for t in [holder] + crowd:
            t.join()
        got = {}
        for what, st, text, head in answers:
            busy = st == 503 and "\r\nRetry-After: 1" in head
            if what == "hold" and st != 200:
                bad.append("/hold answered %s %r" % (st, text[:60]))
            elif what == "crowd" and not ((st == 200 and text == "ran") or busy):
                bad.append("/crowd answered %s %r" % (st, text[:60]))
            got[st] = got.get(st, 0) + 1
        ok += sum(1 for a in answers if a[:2] == ("crowd", 200))
        print("crowd of %d: %r" % (clients, got))
        if not scarce and got.get(503):
            bad.append("%d clients waiting for the lock were turned away: %r" % (clients, got))
        if scarce and not got.get(503):
            bad.append("no client waiting for the lock while workers were scarce was turned away: %r" % got)
    st, text, _, _ = ask_raw(srv.port, "/crowdran")
    if (st, text) != (200, str(ok)):
        bad.append("/crowd ran %r times for %d answers 200" % (text, ok))
    return bad


def ask_raw(port, path):
    """(status, body, the header section) of a GET read to its end."""
    s = socket.create_connection(("127.0.0.1", port), timeout=HARD_S)
    s.sendall(("GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" % path).encode())
    head, _, rest = read_to_close(s).partition(b"\r\n\r\n")
    status = int(head[9:12]) if head[9:12].isdigit() else None
    return status, rest.decode("latin-1"), head.decode("latin-1"), 0


def attack_slow_headers(srv):
    stop = threading.Event()

    def keep(n):
        socks = []
        while not stop.is_set():
            while len(socks) < n:
                try:
                    socks.append(connect(srv.port, b"GET /ping HTTP/1.1\r\nHost: x\r\n"))
                except OSError:
                    break
            for s in list(socks):
                closed, _ = closed_by_server(s)
                if not closed:
                    try:
                        s.send(b"X")
                    except OSError:
                        closed = True
                if closed:
                    s.close()
                    socks.remove(s)
            stop.wait(0.3)
        for s in socks:
            s.close()

    t = threading.Thread(target=keep, args=(300,))
    t.start()
    time.sleep(1.5)
    bad = probes(srv.port, 4)
    stop.set()
    t.join()
    return bad


def attack_lock(srv):
    held = []
    t = threading.Thread(target=lambda: held.append(request(srv.port, "GET", "/slowlocked", timeout=30)[:2]))
    t.start()
    time.sleep(0.3)
    creds = {"email": "ada@example.com", "password": "ada-password"}
    wrong, slow, n = [], [], 0
    while t.is_alive():
        for method, path, body in [("GET", "/ping", None), ("POST", "/login", creds)]:
            st, text, _, took = request(srv.port, method, path, body, timeout=10)
            n += 1
            line = "%s %s -> %s %r in %.2f s" % (method, path, st, text[:60], took)
            if st != 200:
                wrong.append(line)
            elif took > PROBE_S:
                slow.append(line)
        time.sleep(0.1)
    t.join()
    bad = wrong + (slow if len(slow) * 5 > n else [])
    if held != [(200, "[]")]:
        bad.append("/slowlocked answered %r" % held)
    return bad


def attack_stop(srv):
    bad = []
    if not srv.saw("listening", 5):
        bad.append("the line printed before serving did not reach the pipe")
    cookie = login(srv.port)
    if not cookie:
        return ["login failed"]
    stream = open_streams(srv.port, cookie, 1)[0]
    st, code, sc, _ = request(srv.port, "POST", "/signup", {"email": "cy@example.com", "password": "cy-password"},
                              timeout=10)
    visitor = cookie_of(sc)
    if st != 200 or len(code) != 6:
        return bad + ["sign-up answered %s %r" % (st, code)]
    if not srv.saw("signup_replied", 2):
        bad.append("a handler's line did not reach the pipe while the server ran")
    slow = []
    asking = threading.Thread(target=lambda: slow.append(request(srv.port, "GET", "/slow", timeout=20)[:2]))
    asking.start()
    time.sleep(0.2)
    rc = srv.stop()
    asking.join()
    if slow != [(200, "slow done")]:
        bad.append("a request in flight when SIGTERM came got %r" % slow)
    if rc != 0:
        bad.append("SIGTERM: the server ended with %r, not 0" % rc)
    stream.close()
    if not any(x.startswith("watch_queries=") for x in srv.lines):
        bad.append("the event stream's watch_queries line is missing: %r" % srv.lines)
    srv.start()
    st, text, _, _ = request(srv.port, "GET", "/state", cookie=visitor, timeout=10)
    if (st, text) != (200, "verify:cy@example.com"):
        bad.append("after the restart the sign-up's flow is %s %r" % (st, text))
    st, text, _, _ = request(srv.port, "POST", "/verify", {"code": code}, cookie=visitor, timeout=10)
    if (st, text) != (200, "verified"):
        bad.append("after the restart the mailed code gives %s %r" % (st, text))
    return bad


def flood(port, answers, stop):
    """Asks /ping one request after another until stop: (start, status,
    body) of each."""
    while not stop.is_set():
        began = time.time()
        st, text, _, _ = request(port, "GET", "/ping", timeout=15)
        answers.append((began, st, text[:40]))
        if st is None:
            time.sleep(0.05)


def stop_during(srv, signals, gap, clients):
    """/long in flight and `clients` flooding /ping, then `signals` SIGTERMs
    `gap` s apart: (exit status, seconds from the first signal to the exit,
    /long's answer, the flood's answers, when the first signal went)."""
    long = []
    t = threading.Thread(target=lambda: long.append(request(srv.port, "GET", "/long", timeout=40)[:2]))
    t.start()
    time.sleep(0.5)
    answers, stop = [], threading.Event()
    floods = [threading.Thread(target=flood, args=(srv.port, answers, stop)) for _ in range(clients)]
    for f in floods:
        f.start()
    time.sleep(0.5)
    sent = time.time()
    for i in range(signals):
        if i:
            time.sleep(gap)
        srv.proc.send_signal(signal.SIGTERM)
    try:
        rc = srv.proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        rc = "hung"
    took = time.time() - sent
    stop.set()
    for f in floods + [t]:
        f.join()
    return rc, took, long, answers, sent


def attack_drain(srv):
    bad = []
    rc, took, long, answers, sent = stop_during(srv, 1, 0, 20)
    if rc != 0 or took > 11.0:
        bad.append("SIGTERM with a 25 s handler in flight: exit %r after %.1f s (at most 11 s)" % (rc, took))
    if [x[0] for x in long] != [503]:
        bad.append("the handler that outlasted the drain got %r, not its 503" % long)
    # A connection made in the instant of the exit may find no listener
    # (and on a busy machine the exit is seen here a while after it came).
    during = [a for a in answers if sent + 0.1 < a[0] < sent + took - 1.0]
    wrong = [a for a in during if a[1] != 503]
    if len(during) < 20 or wrong:
        bad.append("%d requests during the drain, wrong answers: %r" % (len(during), wrong[:5]))
    srv.start()
    rc, took, long, _, _ = stop_during(srv, 2, 1.0, 2)
    if rc != 0 or took > 2.5:
        bad.append("a second SIGTERM 1 s after the first: exit %r after %.1f s (at most 2.5 s)" % (rc, took))
    if [x[0] for x in long] != [503]:
        bad.append("after a second SIGTERM the handler in flight got %r" % long)
    return bad


ATTACKS = {
    "slow_body": attack_slow_body,
    "slow_bodies": attack_slow_bodies,
    "unread_stream": attack_unread_stream,
    "streams": attack_streams,
    "slow_headers": attack_slow_headers,
    "lock": attack_lock,
    "stop": attack_stop,
    "drain": attack_drain,
    "big_replies": attack_big_replies_two_cores,
    "big_reads": attack_big_reads,
    "big_streams": attack_big_streams,
    "stream_starts": attack_stream_starts,
    "stream_rounds": attack_stream_rounds,
    "reconnect": attack_reconnect,
    "reconnect_reads": attack_reconnect_reads,
    "crowd": attack_crowd,
}


def build_notes(quib, tmp, real_cost=False):
    """tests/web/hostile/notes.quib built into tmp (its password hash at the
    smallest cost, or with real_cost at its deployed one): the program's
    path, or SystemExit when it did not build."""
    exe = os.path.join(tmp, "app_real" if real_cost else "app")
    b = subprocess.run([os.path.abspath(quib), "--syntax=1", "BUILD", os.path.join(HERE, "hostile", "notes.quib"),
                        "-o", exe], capture_output=True, text=True, cwd=tmp,
                       env=os.environ if real_cost else fast_hash_env(os.environ, tmp))
    if b.returncode != 0:
        raise SystemExit("FAIL BUILD:\n" + b.stdout + b.stderr)
    return exe


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quib", required=True)
    ap.add_argument("--only", choices=sorted(ATTACKS))
    a = ap.parse_args()
    failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        exe = build_notes(a.quib, tmp)
        for name, attack in ATTACKS.items():
            if a.only and name != a.only:
                continue
            srv = Server(exe, tmp)
            srv.start()
            try:
                bad = attack(srv)
            finally:
                rc = srv.stop()
            if rc != 0 and not bad:
                bad = ["the server ended with %r after the attack" % rc]
            for line in bad:
                print("FAIL %s: %s" % (name, line))
            failed += bool(bad)
            if not bad:
                print("ok: %s" % name)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
