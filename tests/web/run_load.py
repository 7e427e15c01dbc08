#!/usr/bin/env python3
"""Concurrency check: builds tests/web/load/users.quib, serves it on a free
loopback port and sends it 10,000 requests as 50 signed-in users over 50
connections with wrk (tests/web/load/users.lua). Every answer must be 200
and carry the user it was sent as.

  run_load.py --quib QUIB
"""
import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_web import free_port, wait_listening, fast_hash_env  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quib", required=True)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        exe = os.path.join(tmp, "app")
        b = subprocess.run([os.path.abspath(a.quib), "--syntax=1", "BUILD", os.path.join(HERE, "load", "users.quib"),
                            "-o", exe], capture_output=True, text=True, cwd=tmp,
                           env=fast_hash_env(os.environ, tmp))
        if b.returncode != 0:
            print("BUILD failed:\n" + b.stdout + b.stderr)
            return 1
        port = free_port()
        env = dict(os.environ, QUIB_HTTP_PORT=str(port))
        server = subprocess.Popen([exe], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd=tmp, env=env)
        try:
            if not wait_listening(port, server):
                print("FAIL the server did not start")
                return 1
            mark = os.path.join(tmp, "done")
            wrk = subprocess.Popen(["wrk", "-t1", "-c50", "-d120s", "--timeout", "20s", "-s",
                                    os.path.join(HERE, "load", "users.lua"), "http://127.0.0.1:%d/" % port],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                   env=dict(os.environ, QUIB_LOAD_MARK=mark))
            # wrk sleeps out its duration; once the script has its answers
            # an interrupt makes it report at once.
            while wrk.poll() is None and not os.path.exists(mark):
                time.sleep(0.1)
            if wrk.poll() is None:
                wrk.send_signal(signal.SIGINT)
            out, err = wrk.communicate(timeout=60)
            w = subprocess.CompletedProcess(wrk.args, wrk.returncode, out, err)
        finally:
            server.terminate()
            server.wait(timeout=20)
        m = re.search(r"answers (\d+) errors (\d+) mixed (\d+) socket_errors (\d+)", w.stdout)
        if not m:
            print("FAIL no summary from wrk:\n" + w.stdout + w.stderr)
            return 1
        answers, errors, mixed, socket_errors = map(int, m.groups())
        print(w.stdout)
        if answers < 10000 or errors or mixed or socket_errors:
            print("FAIL answers %d (10000 wanted), errors %d, another user's data %d, socket errors %d"
                  % (answers, errors, mixed, socket_errors))
            return 1
        return 0


if __name__ == "__main__":
    sys.exit(main())
