#!/usr/bin/env python3
"""A request must say where it ends in one way only. Content-Length beside
Transfer-Encoding, two Content-Length headers (equal or not), a length that
is no number and a Transfer-Encoding other than a lone "chunked" could be
read one way by a proxy in front and another way here, and the tail one
reader takes for the body the other would run as a request of its own. Each
is answered 400 and its connection closed, so no hidden tail is ever
answered; a request framed one way keeps its connection.

  run_framing.py --quib QUIB
"""
import argparse
import os
import socket
import sys
import tempfile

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
    ("another coding", FORM + "Transfer-Encoding: gzip, chunked\r\n", "6\r\nlast=x\r\n0\r\n\r\n" + TAIL),
    ("chunked twice", FORM + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n",
     "6\r\nlast=x\r\n0\r\n\r\n" + TAIL),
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
            for name, headers, body in REFUSED:
                got, closed = exchange(port, "POST /count HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n" + body)
                answers = got.count("HTTP/1.1 ")
                if not got.startswith("HTTP/1.1 400") or answers != 1 or not closed:
                    errors.append("%s: %d answer(s), closed %s:\n%s" % (name, answers, closed, got[:600]))
            # One way of framing is read as before, and the connection stays.
            got, closed = exchange(port, "POST /count HTTP/1.1\r\nHost: x\r\n" + FORM + "Content-Length: 6\r\n\r\n"
                                   "last=x" + "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            if got.count("HTTP/1.1 200") != 2 or "1 x" not in got or not got.rstrip().endswith("hello"):
                errors.append("a framed request and the next on its connection:\n" + got[:600])
            got, _ = exchange(port, "POST /count HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + FORM +
                              "Transfer-Encoding: Chunked\r\n\r\n6\r\nlast=y\r\n0\r\n\r\n")
            if not got.startswith("HTTP/1.1 200") or not got.endswith("1 y"):
                errors.append("a chunked request:\n" + got[:600])
            if server.poll() is not None:
                errors.append("the server ended: " + server.stderr.read()[-2000:])
        finally:
            server.terminate()
            server.wait(timeout=20)
        for e in errors:
            print("FAIL " + e)
        if errors:
            return 1
        print("ok: %d ambiguous framings refused and closed; plain ones served" % len(REFUSED))
        return 0


if __name__ == "__main__":
    sys.exit(main())
