#!/usr/bin/env python3
"""Requests that come after SIGTERM are refused: the notes app of
tests/web/hostile/notes.quib gets SIGTERM while a slow request holds it
(its drain then lasts until that request ends), and every request sent
meanwhile, one that needs no lock (/ping) and one that does (/peek), is
answered 503, never served. The server then exits 0.

  run_drain.py --quib QUIB
"""
import argparse
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run_hostile  # noqa: E402
sys.path.insert(0, os.path.join(HERE, ".."))
from fast_hash_cc import fast_hash_env  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quib", required=True)
    a = ap.parse_args()
    bad = []
    with tempfile.TemporaryDirectory() as tmp:
        exe = os.path.join(tmp, "app")
        b = subprocess.run([os.path.abspath(a.quib), "--syntax=1", "BUILD", os.path.join(HERE, "hostile", "notes.quib"),
                            "-o", exe], capture_output=True, text=True, cwd=tmp, env=fast_hash_env(os.environ, tmp))
        if b.returncode != 0:
            print("FAIL BUILD:\n" + b.stdout + b.stderr)
            return 1
        srv = run_hostile.Server(exe, tmp)
        srv.start()
        slow = []
        held = threading.Thread(target=lambda: slow.append(run_hostile.request(srv.port, "GET", "/slowlocked",
                                                                               timeout=30)[:2]))
        held.start()
        time.sleep(0.5)
        srv.proc.send_signal(signal.SIGTERM)
        time.sleep(0.2)
        answers = []
        while held.is_alive() and len(answers) < 20:
            for path in ("/ping", "/peek"):
                st, text, _, _ = run_hostile.request(srv.port, "GET", path, timeout=5)
                if held.is_alive():  # the drain still runs: this one came after SIGTERM
                    answers.append((path, st))
            time.sleep(0.1)
        held.join()
        try:
            rc = srv.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            srv.proc.kill()
            rc = "hung"
        if not answers:
            bad.append("the slow request ended before any request could follow SIGTERM: %r" % slow)
        served = [x for x in answers if x[1] != 503]
        if served:
            bad.append("requests after SIGTERM were not refused 503: %r" % served[:6])
        if rc != 0:
            bad.append("after SIGTERM the server ended with %r, not 0" % rc)
    for line in bad:
        print("FAIL " + line)
    if not bad:
        print("ok: %d requests after SIGTERM answered 503, exit 0" % len(answers))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
