#!/usr/bin/env python3
"""A server that cannot listen says why and fails. Each program below is
run while another socket holds its port, by SHOW and as the executable
BUILD made: it must end with a non-zero status, say "cannot listen on
127.0.0.1:PORT: Address already in use" and never reach the line after its
serving. The same program on a free port serves (so the failure is the
port's).

  run_listen.py --quib QUIB
"""
import argparse
import os
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_web import free_port, syntax_of  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))

# (program, the words that begin its message)
PROGRAMS = [
    ("serve.quib", "httpServe: cannot listen on"),
    ("routes.quib", "httpServe: cannot listen on"),
    ("serve.qb", "httpServe: cannot listen on"),
    ("accept.qb", "httpAccept cannot listen on"),
]


def held_port():
    """A port some other socket listens on: (socket, port)."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(1)
    return s, s.getsockname()[1]


def served(port, proc):
    """Asks /hello until the program answers it (or ends)."""
    end = time.time() + 20
    while time.time() < end and proc.poll() is None:
        try:
            c = socket.create_connection(("127.0.0.1", port), 1)
            c.sendall(b"GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            got = b""
            c.settimeout(5)
            while True:
                b = c.recv(4096)
                if not b:
                    break
                got += b
            c.close()
            return got.startswith(b"HTTP/1.1 200")
        except OSError:
            time.sleep(0.1)
    return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quib", required=True)
    a = ap.parse_args()
    quib = os.path.abspath(a.quib)
    errors = []
    with tempfile.TemporaryDirectory() as tmp:
        for name, words in PROGRAMS:
            program = os.path.join(HERE, "listen", name)
            exe = os.path.join(tmp, name.replace(".", "_"))
            b = subprocess.run([quib] + syntax_of(program) + ["BUILD", program, "-o", exe], capture_output=True,
                               text=True, cwd=tmp)
            if b.returncode != 0:
                errors.append("%s: BUILD failed:\n%s%s" % (name, b.stdout, b.stderr))
                continue
            holder, port = held_port()
            try:
                for way, cmd in (("BUILD", [exe]), ("SHOW", [quib] + syntax_of(program) + ["SHOW", program])):
                    r = subprocess.run(cmd, capture_output=True, text=True, cwd=tmp, timeout=120,
                                       env=dict(os.environ, QUIB_HTTP_PORT=str(port), LC_ALL="C"))
                    said = "%s 127.0.0.1:%d: Address already in use" % (words, port)
                    if r.returncode == 0 or said not in r.stderr or "served" in r.stdout:
                        errors.append("%s by %s on a held port: status %d, stdout %r, stderr %r (want %r)" %
                                      (name, way, r.returncode, r.stdout[-300:], r.stderr[-600:], said))
            finally:
                holder.close()
            # The same executable on a free port serves its request.
            port = free_port()
            proc = subprocess.Popen([exe], cwd=tmp, env=dict(os.environ, QUIB_HTTP_PORT=str(port)),
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            try:
                ok = served(port, proc)
                out, err = proc.communicate(timeout=30)
                if not ok or proc.returncode != 0 or "served" not in out:
                    errors.append("%s on a free port: answered %s, status %s, stdout %r, stderr %r" %
                                  (name, ok, proc.returncode, out[-300:], err[-600:]))
            except subprocess.TimeoutExpired:
                errors.append("%s on a free port: did not end after its one request" % name)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
    for e in errors:
        print("FAIL " + e)
    if errors:
        return 1
    print("ok: %d programs, by SHOW and BUILD, fail with the reason on a held port and serve on a free one" %
          len(PROGRAMS))
    return 0


if __name__ == "__main__":
    sys.exit(main())
