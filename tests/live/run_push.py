#!/usr/bin/env python3
"""PUSH WATCH end to end: builds tests/live/push.quib with the real quib,
serves it on a free loopback port and streams it with `curl -N`:

  - a client receives the current value, then each change as one event;
  - a client that goes away is noticed (the server goes on serving);
  - a client that reconnects with Last-Event-ID replays only what it missed.

  run_push.py --quib QUIB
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


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Stream:
    """curl -N on /stream; collects (id, data) events as they arrive."""

    def __init__(self, port, last_id=None):
        cmd = ["curl", "-sN", "--max-time", "20", f"http://127.0.0.1:{port}/stream"]
        if last_id is not None:
            cmd += ["-H", f"Last-Event-ID: {last_id}"]
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True)
        self.events, self.ended = [], False
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        cur_id, data = None, []
        for line in self.proc.stdout:
            line = line.rstrip("\n")
            if line.startswith("id: "):
                cur_id = int(line[4:])
            elif line.startswith("data: "):
                data.append(line[6:])
            elif line == "" and data:
                with self.lock:
                    self.events.append((cur_id, "\n".join(data)))
                data = []
        self.ended = True

    def wait(self, n, timeout=10.0):
        end = time.time() + timeout
        while time.time() < end:
            with self.lock:
                if len(self.events) >= n:
                    return list(self.events)
            time.sleep(0.02)
        with self.lock:
            return list(self.events)

    def close(self):
        self.proc.kill()
        self.proc.wait()


def add(port, name):
    subprocess.run(["curl", "-s", "-o", "/dev/null", "--data-urlencode", f"name={name}",
                    f"http://127.0.0.1:{port}/add"], check=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quib", required=True)
    a = ap.parse_args()
    problems = []

    def check(cond, what):
        if not cond:
            problems.append(what)

    with tempfile.TemporaryDirectory() as tmp:
        prog = os.path.join(HERE, "push.quib")
        b = subprocess.run([a.quib, "--syntax=1", "BUILD", prog, "-o", os.path.join(tmp, "push")],
                           cwd=tmp, capture_output=True, text=True)
        if b.returncode != 0:
            print("BUILD failed:\n" + b.stderr)
            return 1
        port = free_port()
        server = subprocess.Popen([os.path.join(tmp, "push")], cwd=tmp, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True,
                                  env=dict(os.environ, QUIB_HTTP_PORT=str(port)))
        try:
            for _ in range(400):
                try:
                    socket.create_connection(("127.0.0.1", port), 0.2).close()
                    break
                except OSError:
                    time.sleep(0.05)
            a1 = Stream(port)
            ev = a1.wait(1)
            check(ev[:1] and ev[0][1] == "first", f"first event: {ev}")
            add(port, "second")
            ev = a1.wait(2)
            check(len(ev) >= 2 and ev[1][1] == "first\nsecond" and ev[1][0] == ev[0][0] + 1,
                  f"change event: {ev}")
            seen = ev[-1][0] if ev else 0
            a1.close()  # goes away mid-stream

            b1 = Stream(port)
            ev_b = b1.wait(1)
            check(ev_b[:1] and ev_b[0] == (seen, "first\nsecond"), f"second client starts at the newest entry: {ev_b}")
            # The stream reads the view once a beat, so two changes inside
            # one beat make one event: the next change waits for its event.
            add(port, "third")
            b1.wait(2)
            add(port, "fourth")
            ev_b = b1.wait(3)
            check([e[1].split("\n")[-1] for e in ev_b[1:3]] == ["third", "fourth"], f"second client: {ev_b}")

            a2 = Stream(port, last_id=seen)
            ev_a = a2.wait(2)
            check([e[0] for e in ev_a[:2]] == [seen + 1, seen + 2] and ev_a[1][1] == "first\nsecond\nthird\nfourth",
                  f"replay after Last-Event-ID {seen}: {ev_a}")
            b1.proc.wait(timeout=20)
            a2.proc.wait(timeout=20)
            out, err = server.communicate(timeout=20)
            check(server.returncode == 0, f"server exit {server.returncode}: {err}")
            check(out.split("\n")[:2] == ["serving", "done"], f"server output (nothing about rows): {out!r}")
        finally:
            if server.poll() is None:
                server.kill()
                server.wait()
    if problems:
        print("FAIL push.quib\n" + "\n".join(problems))
        return 1
    print("ok push.quib")
    return 0


if __name__ == "__main__":
    sys.exit(main())
