#!/usr/bin/env python3
"""Another process holding the SQLite file locked must not sign anyone out
or stall the server: a request that needs the database waits a bounded time
and then answers 503 (not "401 login required"), while a route that needs
no database answers at once all along; once the lock goes, the same session
works again. The wait is bounded in all: three logins for one email sent
side by side (they take turns under a LIMIT) each get their 503 within the
5 s, not one after another. The database file the server made is its
owner's alone.

  run_db_locked.py --quib QUIB
"""
import argparse
import os
import sqlite3
import stat
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_web import ask, post, serve_program  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quib", required=True)
    a = ap.parse_args()
    os.umask(0o022)
    with tempfile.TemporaryDirectory() as tmp:
        server, port = serve_program(a.quib, os.path.join(HERE, "load", "locked.quib"), tmp)
        if not server:
            print("FAIL " + port)
            return 1
        errors = []
        lock = None
        try:
            mode = stat.S_IMODE(os.stat(os.path.join(tmp, "app.db")).st_mode)
            if mode != 0o600:
                errors.append("the database file has mode %o, not 600" % mode)
            form = "email=ada@example.com&password=correct-horse"
            post(port, "/signup", form)
            status, _, cookie, _ = post(port, "/login", form)
            cookie = cookie.split(";")[0]
            me = {"Cookie": cookie}
            if status != 200 or not cookie.startswith("quib_session="):
                raise RuntimeError("login failed: %r %r" % (status, cookie))
            before = ask(port, "GET", "/notes", headers=me)
            if before[:2] != (200, "notes 1"):
                errors.append("before the lock: %r" % (before[:2],))

            lock = sqlite3.connect(os.path.join(tmp, "app.db"), isolation_level=None, timeout=0)
            lock.execute("BEGIN EXCLUSIVE")
            got = {}

            def locked_request():
                start = time.time()
                got["notes"] = ask(port, "GET", "/notes", headers=me)[:2]
                got["took"] = time.time() - start

            logins = []

            def locked_login():
                start = time.time()
                st = post(port, "/login", form, timeout=30)[0]
                logins.append((st, round(time.time() - start, 1)))

            t = threading.Thread(target=locked_request)
            t.start()
            turns = [threading.Thread(target=locked_login) for _ in range(3)]
            for x in turns:
                x.start()
            pings = []
            while t.is_alive() and len(pings) < 40:
                start = time.time()
                # A ping stuck behind the lock would wait its 5 s out; 4 s
                # leaves room for a machine busy with other tests.
                pings.append((ask(port, "GET", "/ping", timeout=4)[:2], time.time() - start))
                time.sleep(0.2)
            t.join(30)
            for x in turns:
                x.join(30)
            # 5 s, and room for a machine busy with other tests
            if len(logins) != 3 or any(st != 503 or took > 7.5 for st, took in logins):
                errors.append("three logins for one email while locked: %r" % sorted(logins))
            if got.get("notes") != (503, "the database is busy, try again shortly"):
                errors.append("while locked, /notes answered %r after %.1f s" % (got.get("notes"),
                                                                                  got.get("took", -1)))
            slow = [p for p in pings if p[0] != (200, "pong")]
            if not pings or slow:
                errors.append("while locked, /ping answered %d times, wrongly %r" % (len(pings), slow[:3]))
            lock.execute("ROLLBACK")
            after = ask(port, "GET", "/notes", headers=me)
            if after[:2] != (200, "notes 1"):
                errors.append("after the lock: %r" % (after[:2],))
            if server.poll() is not None:
                errors.append("the server ended")
        finally:
            if lock:
                lock.close()
            server.terminate()
            try:
                err = server.communicate(timeout=20)[1]
            except Exception:
                server.kill()
                err = ""
        if "answered 503" not in err:
            errors.append("standard error does not say why 503 was answered:\n" + err[-2000:])
        for e in errors:
            print("FAIL " + e)
        if errors:
            return 1
        print("ok: 503 after %.1f s while locked, %d pings answered meanwhile" % (got["took"], len(pings)))
        return 0


if __name__ == "__main__":
    sys.exit(main())
