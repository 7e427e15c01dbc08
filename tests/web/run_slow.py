#!/usr/bin/env python3
"""Slow clients must not keep a normal client waiting: 200 connections each
send a request line and one header line and then hold still (as a client
sending one header line every few seconds does), and a normal client
meanwhile asks three times. Every answer must come (each may take up to
8 s, far more than it needs; before, it waited for the slow clients to time
out). The time the answers took is bench/http_slowloris.sh's to measure.

  run_slow.py --quib QUIB
"""
import argparse
import os
import socket
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_web import ask, serve_program  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SLOW = 200


def slow_clients(port, n):
    socks = []
    for i in range(n):
        s = socket.create_connection(("127.0.0.1", port), 5)
        s.sendall(b"GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n")
        socks.append(s)
    for s in socks:
        s.sendall(b"X-Slow: 1\r\n")
    return socks


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quib", required=True)
    ap.add_argument("--slow", type=int, default=SLOW)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        server, port = serve_program(a.quib, os.path.join(HERE, "load", "hello.quib"), tmp)
        if not server:
            print("FAIL " + port)
            return 1
        socks = []
        try:
            socks = slow_clients(port, a.slow)
            time.sleep(0.5)  # the workers take up the slow connections
            answers = [ask(port, "GET", "/hello", timeout=8)[:2] for _ in range(3)]
            if server.poll() is not None:
                print("FAIL the server ended: " + server.stderr.read())
                return 1
        finally:
            for s in socks:
                s.close()
            server.terminate()
            server.wait(timeout=20)
        bad = [x for x in answers if x != (200, "hello")]
        if bad:
            print("FAIL with %d slow clients, a normal client got %r" % (a.slow, answers))
            return 1
        print("ok: %d slow clients, the normal client got all 3 answers" % a.slow)
        return 0


if __name__ == "__main__":
    sys.exit(main())
