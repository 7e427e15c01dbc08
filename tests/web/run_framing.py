#!/usr/bin/env python3
"""A request must say where it ends in one way only. Content-Length beside
Transfer-Encoding, two Content-Length headers (equal or not), a length that
is no number and a Transfer-Encoding other than a lone "chunked" could be
read one way by a proxy in front and another way here, and the tail one
reader takes for the body the other would run as a request of its own. Each
is answered 400 and its connection closed, so no hidden tail is ever
answered; a request framed one way keeps its connection. Chunks in an
HTTP/1.0 request are refused too: a 1.0 peer knows no chunks. So is a header
section RFC 9112 refuses: white space between a field's name and its colon,
an obs-folded line, a Content-Length that is empty or not digits, an HTTP/1.1
request without a Host or any with two, and chunks that cannot be read. A
request line that cannot be read is answered with a status line of the
server's own (HTTP/1.1), never the client's bytes.

A body that does not end properly never reaches a handler: chunks without
their last chunk, like a body shorter than its length, are answered 408.
A header section trickled a line a second is answered 408 when its time is
up (10 s; 5 s for a kept-alive connection's next request).

  run_framing.py --quib QUIB
"""
import argparse
import os
import socket
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_web import serve_program  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
FORM = "Content-Type: application/x-www-form-urlencoded\r\n"
TAIL = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n"  # what a smuggler hides in a body

# (name, headers after the request line, body): every one must get 400 and
# a closed connection, and never a second answer for the tail.
REFUSED = [
    ("length beside chunked", FORM + "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n",
     "0\r\n\r\n" + TAIL),
    ("chunked beside length", "Transfer-Encoding: chunked\r\n" + FORM + "Content-Length: 40\r\n",
     "6\r\nlast=x\r\n0\r\n\r\n" + TAIL),
    ("two lengths", FORM + "Content-Length: 6\r\nContent-Length: 40\r\n", "last=x" + TAIL),
    ("two equal lengths", FORM + "Content-Length: 6\r\nContent-Length: 6\r\n", "last=x" + TAIL),
    ("a list of lengths", FORM + "Content-Length: 6, 6\r\n", "last=x" + TAIL),
    ("a signed length", FORM + "Content-Length: +6\r\n", "last=x" + TAIL),
    ("a negative length", FORM + "Content-Length: -6\r\n", "last=x" + TAIL),
    ("another coding", FORM + "Transfer-Encoding: gzip, chunked\r\n", "6\r\nlast=x\r\n0\r\n\r\n" + TAIL),
    ("chunked twice", FORM + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n",
     "6\r\nlast=x\r\n0\r\n\r\n" + TAIL),
    ("a blank before the colon", FORM + "Content-Length : 6\r\n", "last=x" + TAIL),
    ("blanks before the colon of another field", "X-Note  : a\r\n" + FORM + "Content-Length: 6\r\n",
     "last=x" + TAIL),
    ("a tab before the colon", FORM + "Content-Length\t: 6\r\n", "last=x" + TAIL),
    ("an obs-folded length", FORM + "Content-Length: 6\r\n 6\r\n", "last=x" + TAIL),
    ("an obs-folded field before the length", "X-Note: a\r\n\tb\r\n" + FORM + "Content-Length: 6\r\n",
     "last=x" + TAIL),
    ("an obs-fold with bare line feeds", "X-Note: a\n b\n" + FORM + "Content-Length: 6\n", "last=x" + TAIL),
    ("an empty length", FORM + "Content-Length:\r\n", "last=x" + TAIL),
    ("a blank length", FORM + "Content-Length:  \r\n", "last=x" + TAIL),
    ("a length of letters", FORM + "Content-Length: six\r\n", "last=x" + TAIL),
    ("a length with a tail", FORM + "Content-Length: 6x\r\n", "last=x" + TAIL),
    ("a length past 64 bits", FORM + "Content-Length: 18446744073709551622\r\n", "last=x" + TAIL),
    ("a length of hex digits", FORM + "Content-Length: 0x6\r\n", "last=x" + TAIL),
    ("a blank inside the name", FORM + "Content Length: 6\r\n", "last=x" + TAIL),
    ("a line without a colon", FORM + "Junk\r\nContent-Length: 6\r\n", "last=x" + TAIL),
    ("a bare CR ending a field", FORM + "X-Note: a\rContent-Length: 6\r\n", "last=x" + TAIL),
    ("chunks in an HTTP/1.0 request", FORM + "Transfer-Encoding: chunked\r\n", "6\r\nlast=x\r\n0\r\n\r\n" + TAIL,
     "1.0"),
    ("two hosts", "Host: y\r\n" + FORM + "Content-Length: 6\r\n", "last=x" + TAIL),
    # chunks civetweb cannot read, from a client still sending: not cut
    # short (408) but refused at once
    ("a chunk size of letters", FORM + "Transfer-Encoding: chunked\r\n", "zz\r\nlast=x\r\n0\r\n\r\n" + TAIL),
    ("a negative chunk size", FORM + "Transfer-Encoding: chunked\r\n", "-6\r\nlast=x\r\n0\r\n\r\n" + TAIL),
    ("a chunk without its line end", FORM + "Transfer-Encoding: chunked\r\n", "6\r\nlast=xyz\r\n0\r\n\r\n" + TAIL),
]

# (name, the whole request): refused 400 and closed, and the answer's status
# line is the server's own, never the client's bytes.
REFUSED_WHOLE = [
    ("HTTP/1.1 without a Host", "GET /hello HTTP/1.1\r\nX-Note: a\r\n\r\n"),
    ("a blank inside the target", "GET /hel lo HTTP/1.1\r\nHost: x\r\nX-Injected: 1\r\n\r\n"),
    ("a request line of four words", "GET /hello x HTTP/1.1\r\nHost: x\r\nX-Injected: 1\r\n\r\n"),
]

# (name, headers, body sent before the client stops sending): the body never
# ends properly, so no handler may see it; 408 like a short body.
CUT = [
    ("chunks without the last", "Transfer-Encoding: chunked\r\n", "6\r\nlast=x\r\n"),
    ("a chunk cut short", "Transfer-Encoding: chunked\r\n", "6\r\nla"),
    ("a chunk size cut short", "Transfer-Encoding: chunked\r\n", "6\r\nlast=x\r\n1"),
    ("a body shorter than its length", "Content-Length: 6\r\n", "la"),
]


def exchange(port, raw):
    """Everything the server sends for raw until it closes (or 5 s pass)."""
    s = socket.create_connection(("127.0.0.1", port), 5)
    s.settimeout(5)
    s.sendall(raw.encode())
    got = b""
    try:
        while True:
            b = s.recv(65536)
            if not b:
                return got.decode("latin-1"), True
            got += b
    except socket.timeout:
        return got.decode("latin-1"), False
    finally:
        s.close()


def cut_short(port, raw):
    """What the server answers to raw when the client then stops sending
    (its side of the connection shut)."""
    s = socket.create_connection(("127.0.0.1", port), 5)
    s.settimeout(15)
    s.sendall(raw.encode())
    s.shutdown(socket.SHUT_WR)
    got = b""
    try:
        while True:
            b = s.recv(65536)
            if not b:
                break
            got += b
    except OSError:
        pass
    s.close()
    return got.decode("latin-1")


def trickle(port, first, lines, out, key):
    """Sends first at once, then lines one a second; out[key] := (what came
    back, seconds from the first trickled line to the answer)."""
    s = socket.create_connection(("127.0.0.1", port), 5)
    s.settimeout(1.0)
    got, start = b"", None
    if first:
        s.sendall(first.encode())
        while b"hello" not in got:
            got += s.recv(65536)
        got = b""
    start = time.time()
    for line in lines:
        try:
            s.sendall(line.encode())
            b = s.recv(65536)
        except socket.timeout:
            continue
        except OSError:
            break
        if not b:
            break
        got += b
        if b"\r\n\r\n" in got:
            break
    out[key] = (got.decode("latin-1"), time.time() - start)
    s.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quib", required=True)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        server, port = serve_program(a.quib, os.path.join(HERE, "load", "fields.quib"), tmp)
        if not server:
            print("FAIL " + port)
            return 1
        errors = []
        try:
            for name, headers, body, *version in REFUSED:
                got, closed = exchange(port, "POST /count HTTP/%s\r\nHost: x\r\n" % (version or ["1.1"])[0] +
                                       headers + "\r\n" + body)
                answers = got.count("HTTP/1.")
                if not got.startswith("HTTP/%s 400 " % (version or ["1.1"])[0]) or answers != 1 or not closed:
                    errors.append("%s: %d answer(s), closed %s:\n%s" % (name, answers, closed, got[:600]))
            for name, raw in REFUSED_WHOLE:
                got, closed = exchange(port, raw)
                head = got.split("\r\n\r\n")[0]
                if not got.startswith("HTTP/1.1 400 ") or "X-Injected" in head or "X-Note" in head or not closed:
                    errors.append("%s: closed %s:\n%s" % (name, closed, got[:600]))
            got, _ = exchange(port, "GET /hello HTTP/1.0\r\n\r\n")
            if not got.startswith("HTTP/1.1 200") and not got.startswith("HTTP/1.0 200"):
                errors.append("HTTP/1.0 without a Host (which 1.0 allows):\n" + got[:600])
            # One way of framing is read as before, and the connection stays.
            got, closed = exchange(port, "POST /count HTTP/1.1\r\nHost: x\r\n" + FORM + "Content-Length: 6\r\n\r\n"
                                   "last=x" + "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            if got.count("HTTP/1.1 200") != 2 or "1 x" not in got or not got.rstrip().endswith("hello"):
                errors.append("a framed request and the next on its connection:\n" + got[:600])
            got, _ = exchange(port, "POST /count HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + FORM +
                              "Transfer-Encoding: Chunked\r\n\r\n6\r\nlast=y\r\n0\r\n\r\n")
            if not got.startswith("HTTP/1.1 200") or not got.endswith("1 y"):
                errors.append("a chunked request:\n" + got[:600])
            for name, headers, body in CUT:
                got = cut_short(port, "POST /count HTTP/1.1\r\nHost: x\r\n" + FORM + headers + "\r\n" + body)
                if not got.startswith("HTTP/1.1 408 ") or got.count("HTTP/1.") != 1:
                    errors.append("%s: %s" % (name, got[:300]))
            # Header lines a second apart: 408 when the request's time is
            # up, on a new connection and on a kept-alive one's next request.
            lines = ["X-Line-%d: a\r\n" % i for i in range(20)]
            slow = {}
            threads = [threading.Thread(target=trickle, args=(port, "", ["GET /hello HTTP/1.1\r\n"] + lines, slow,
                                                              "first")),
                       threading.Thread(target=trickle, args=(port, "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n",
                                                              ["GET /hello HTTP/1.1\r\n"] + lines, slow, "next"))]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            for key, limit in (("first", 10), ("next", 5)):
                got, took = slow[key]
                if not got.startswith("HTTP/1.1 408 ") or not limit - 1 <= took <= limit + 3:
                    errors.append("headers trickled (%s request): after %.1f s %r" % (key, took, got[:200]))
            if server.poll() is not None:
                errors.append("the server ended: " + server.stderr.read()[-2000:])
        finally:
            server.terminate()
            server.wait(timeout=20)
        for e in errors:
            print("FAIL " + e)
        if errors:
            return 1
        print("ok: %d unclear framings refused and closed, %d bodies cut short refused, trickled headers 408; "
              "plain requests served" % (len(REFUSED) + len(REFUSED_WHOLE), len(CUT)))
        return 0


if __name__ == "__main__":
    sys.exit(main())
