#!/usr/bin/env python3
"""Every answer of the server is HTTP/1.1 (RFC 9112, RFC 9110), civetweb's
own refusals too: a request line it cannot read (a tab in it, an HTTP/0.9
line, 20 KB long), a NUL byte or 20 KB in a header, a header section whose
time ran out. An HTTP/1.1 request in absolute form is served like its path,
OPTIONS * is answered with what the server allows, and a Host that is not
one host (a list, a blank, a user) or a field name that is no token is
refused 400 and its connection closed.

  run_http11.py --quib QUIB
"""
import argparse
import os
import re
import socket
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_web import serve_program  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
GET = "GET /hello HTTP/1.1\r\nHost: x\r\n"
CLOSE = "Connection: close\r\n\r\n"

# (name, the whole request, its status): PORT stands for the server's port.
# A refused request must also find its connection closed.
CASES = [
    ("a tab in the request line", "GET\t/hello HTTP/1.1\r\nHost: x\r\n\r\n", 400),
    ("an HTTP/0.9 request line", "GET /hello\r\n\r\n", 400),
    ("a NUL byte in a header", GET + "X-Note: a\0b\r\n\r\n", 400),
    ("a 20 KB request line", "GET /" + "a" * 20000 + " HTTP/1.1\r\nHost: x\r\n\r\n", 400),
    ("a 20 KB header", GET + "X-Note: " + "a" * 20000 + "\r\n\r\n", 400),
    ("a Host that is a list", "GET /hello HTTP/1.1\r\nHost: a, b\r\n\r\n", 400),
    ("a Host that is a list without blanks", "GET /hello HTTP/1.1\r\nHost: a,b\r\n\r\n", 400),
    ("a target that is no path", "GET hello HTTP/1.1\r\nHost: x\r\n\r\n", 400),
    ("a Host with a blank", "GET /hello HTTP/1.1\r\nHost: a b\r\n\r\n", 400),
    ("a Host with a user", "GET /hello HTTP/1.1\r\nHost: u@b\r\n\r\n", 400),
    ("a Host with two ports", "GET /hello HTTP/1.1\r\nHost: a:1:2\r\n\r\n", 400),
    ("a Host with a port of letters", "GET /hello HTTP/1.1\r\nHost: a:http\r\n\r\n", 400),
    ("a Host with an open bracket", "GET /hello HTTP/1.1\r\nHost: [::1\r\n\r\n", 400),
    ("a Host with a path", "GET /hello HTTP/1.1\r\nHost: a/b\r\n\r\n", 400),
    ("a field name with parentheses", GET + "X(a): v\r\n\r\n", 400),
    ("an empty field name", GET + ": v\r\n\r\n", 400),
    ("a field name with a slash", GET + "X/a: v\r\n\r\n", 400),
    ("a target of * for GET", "GET * HTTP/1.1\r\nHost: x\r\n\r\n", 400),
    ("an absolute form naming another port", "GET http://127.0.0.1:1/hello HTTP/1.1\r\nHost: x\r\n\r\n", 400),
    # served
    ("an absolute form", "GET http://127.0.0.1:PORT/hello HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\n" + CLOSE, 200),
    ("an absolute form naming another host", "GET http://example.com:PORT/hello?x=1 HTTP/1.1\r\nHost: y\r\n" + CLOSE,
     200),
    ("an address for a Host", "GET /hello HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n" + CLOSE, 200),
    ("an IPv6 address for a Host", "GET /hello HTTP/1.1\r\nHost: [::1]:8080\r\n" + CLOSE, 200),
    ("a name for a Host", "GET /hello HTTP/1.1\r\nHost: xn--bcher-kva.example\r\n" + CLOSE, 200),
    ("an escape in a Host", "GET /hello HTTP/1.1\r\nHost: ex%41mple\r\n" + CLOSE, 200),
    ("an empty Host", "GET /hello HTTP/1.1\r\nHost:\r\n" + CLOSE, 200),
    ("a field name of every token character", GET + "X-A!#$%&'*+.^_`|~9: v\r\n" + CLOSE, 200),
]


def exchange(port, raw, timeout=5):
    """Everything the server sends for raw until it closes (or timeout
    passes): (text, closed)."""
    s = socket.create_connection(("127.0.0.1", port), 5)
    s.settimeout(timeout)
    got = b""
    try:
        s.sendall(raw.encode("latin-1"))
        while True:
            b = s.recv(65536)
            if not b:
                return got.decode("latin-1"), True
            got += b
    except ConnectionResetError:
        return got.decode("latin-1"), True
    except socket.timeout:
        return got.decode("latin-1"), False
    finally:
        s.close()


def check(port, name, raw, status, errors):
    got, closed = exchange(port, raw.replace("PORT", str(port)))
    head, _, body = got.partition("\r\n\r\n")
    if not got.startswith("HTTP/1.1 %d " % status) or got.count("HTTP/1.") != 1:
        errors.append("%s: want HTTP/1.1 %d, got:\n%s" % (name, status, got[:400]))
    elif status == 400 and not closed:
        errors.append("%s: refused but the connection stays open" % name)
    elif status == 200 and body != "hello":
        errors.append("%s: served %r" % (name, body[:200]))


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
            # A request line that never ends: 408 when its time (10 s) is up,
            # with the server's version, while the table runs.
            late = {}
            t = threading.Thread(target=lambda: late.update(got=exchange(port, "GET /hello HTT", 20)))
            t.start()
            for name, raw, status in CASES:
                check(port, name, raw, status, errors)
            # OPTIONS * asks about the server itself: what it allows, no body.
            got, closed = exchange(port, "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n")
            head, _, body = got.partition("\r\n\r\n")
            if not re.match(r"HTTP/1\.1 20[04] ", got) or not re.search(r"\r\nAllow: [A-Z, ]*GET", head) or body:
                errors.append("OPTIONS *: %r" % got[:400])
            t.join()
            got, closed = late["got"]
            if not got.startswith("HTTP/1.1 408 ") or not closed:
                errors.append("a request line that never ends: closed %s, %r" % (closed, got[:300]))
            if server.poll() is not None:
                errors.append("the server ended: " + server.stderr.read()[-2000:])
        finally:
            server.terminate()
            server.wait(timeout=20)
        for e in errors:
            print("FAIL " + e)
        if errors:
            return 1
        print("ok: %d requests answered HTTP/1.1 as RFC 9112 says, OPTIONS * and a request line out of time too" %
              len(CASES))
        return 0


if __name__ == "__main__":
    sys.exit(main())
