#!/usr/bin/env python3
"""A server's memory stays flat however many requests run a WATCH: builds
tests/live/watch_memory.quib with the real quib and the harness's cc, signs
in with curl, then sends requests round the three WATCH routes (per user,
live view, plain query; about 30 KB each) over one keep-alive connection.
The server's resident size after 2,000 requests may exceed its size after
200 by a few MiB at most (a leak of one result per request is ~60 MiB).

  run_watch_memory.py --quib QUIB
"""
import argparse
import http.client
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "web"))
from run_web import free_port, wait_listening, fast_hash_env  # noqa: E402

ROUTES = ["/mine", "/open", "/ordered"]
SLACK_KIB = 4 * 1024


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quib", required=True)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        exe = os.path.join(tmp, "app")
        b = subprocess.run([os.path.abspath(a.quib), "--syntax=1", "BUILD", os.path.join(HERE, "watch_memory.quib"),
                            "-o", exe], capture_output=True, text=True, cwd=tmp, env=fast_hash_env(os.environ, tmp))
        if b.returncode != 0:
            print("BUILD failed:\n" + b.stdout + b.stderr)
            return 1
        port = free_port()
        server = subprocess.Popen([exe], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd=tmp,
                                  env=dict(os.environ, QUIB_HTTP_PORT=str(port)))
        try:
            if not wait_listening(port, server):
                print("FAIL the server did not start")
                return 1
            jar = os.path.join(tmp, "jar")
            login = subprocess.run(["curl", "-s", "-c", jar, "-d", "email=ada@example.com&password=ada-password",
                                    "http://127.0.0.1:%d/login" % port], capture_output=True, text=True)
            if login.stdout != "welcome":
                print("FAIL login: " + login.stdout)
                return 1
            cookie = "; ".join(line.split("\t")[5] + "=" + line.split("\t")[6]
                               for line in open(jar).read().splitlines()
                               if line.count("\t") == 6 and not line.startswith("# "))
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)

            def run(n):
                for i in range(n):
                    path = ROUTES[i % len(ROUTES)]
                    conn.request("GET", path, headers={"Cookie": cookie})
                    r = conn.getresponse()
                    body = r.read()
                    if r.status != 200 or len(body) < 25000 or not body.startswith(b"0001"):
                        raise SystemExit("FAIL %s answered %d with %d bytes" % (path, r.status, len(body)))

            run(200)
            early = rss_kib(server.pid)
            run(1800)
            late = rss_kib(server.pid)
            print("rss after 200: %d KiB, after 2000: %d KiB" % (early, late))
            if late > early + SLACK_KIB:
                print("FAIL the server grew by %d KiB over 1,800 WATCH requests" % (late - early))
                return 1
            return 0
        finally:
            server.terminate()
            server.wait(timeout=20)


if __name__ == "__main__":
    sys.exit(main())
