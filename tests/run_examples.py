#!/usr/bin/env python3
"""Builds and runs the programs of examples/ through the real quib, the way
the README's commands do, and checks what they print or serve.

  run_examples.py --quib QUIB hello|expenses|notes|counter

hello     examples/hello.quib under SHOW.
expenses  the tests of report_test.qb under TEST; expenses.qb under SHOW in
          its folder, and built, run on the JSON file named by an argument
          and on a missing one.
notes     examples/pagekit's tests; the package published to a registry in a
          scratch folder and installed for examples/notes from there; the app
          built, served on a free loopback port and driven with curl: sign-up
          through the flow (wrong code, refused password, the code from
          outbox.txt), login, notes kept apart per user, the live list
          streamed by PUSH WATCH, logout.
counter   the page built for the browser and played in headless Chromium by
          tests/browser/run_browser.cjs (the steps are below).
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXAMPLES = os.path.join(REPO, "examples")
sys.path.insert(0, os.path.join(REPO, "tests", "web"))
from run_web import free_port, wait_listening, fast_hash_env  # noqa: E402

TABLE = """| category | count | total |
| --- | --- | --- |
| food | 3 | 42.85 |
| transport | 2 | 5.6 |
| books | 1 | 18 |
| all | 6 | 66.45 |
"""

COUNTER_STEPS = """
// browser: text #apples 0 apples
// browser: text #sum fruit in the basket: 0
// browser: click #apple
// browser: click #apple
// browser: click #pear
// browser: text #apples 2 apples
// browser: text #pears 1 pears
// browser: text #sum fruit in the basket: 3
// browser: click #reset
// browser: text #sum fruit in the basket: 0
// browser: out started again
// browser: fill #name <b>Ada</b>
// browser: click #greet
// browser: html #hello Hello, &lt;b&gt;Ada&lt;/b&gt;
"""


class Failed(Exception):
    pass


def run(argv, cwd, env=None, status=0, timeout=180):
    p = subprocess.run(argv, cwd=cwd, env=env, capture_output=True, text=True, timeout=timeout)
    if p.returncode != status:
        raise Failed("`%s` in %s: exit status %d, wanted %d\n%s%s" % (
            " ".join(argv), cwd, p.returncode, status, p.stdout, p.stderr))
    return p


def expect_equal(what, got, want):
    if got != want:
        raise Failed("%s:\n--- got\n%s--- wanted\n%s" % (what, got, want))


def hello(quib, tmp):
    p = run([quib, "--syntax=1", "SHOW", os.path.join(EXAMPLES, "hello.quib")], tmp)
    expect_equal("hello.quib", p.stdout, "Hello, world\ntwice 21 is 42\n")


def expenses(quib, tmp):
    folder = os.path.join(EXAMPLES, "expenses")
    p = run([quib, "TEST", os.path.join(folder, "report_test.qb")], tmp)
    expect_equal("TEST report_test.qb", p.stdout, "".join(
        "TEST %s\n  ok\n" % name for name in (
            "categories in the order they first appear", "counts and totals per category",
            "an empty array has no categories", "a table row")))
    expect_equal("SHOW expenses.qb", run([quib, "SHOW", "expenses.qb"], folder).stdout, TABLE)
    run([quib, "BUILD", os.path.join(folder, "expenses.qb"), "-o", "expenses"], tmp)
    exe = os.path.join(tmp, "expenses")
    expect_equal("expenses <file>", run([exe, os.path.join(folder, "expenses.json")], tmp).stdout, TABLE)
    p = run([exe, "missing.json"], tmp, status=1)
    expect_equal("expenses missing.json", p.stdout, "cannot read a JSON array of expenses from missing.json\n")


class Client:
    """One browser's worth of curl requests: its own cookie jar."""

    def __init__(self, tmp, port, name):
        self.jar = os.path.join(tmp, "jar_" + name)
        self.base = "http://127.0.0.1:%d" % port

    def args(self, path, form, method="GET"):
        out = ["-s", "-S", "-X", method, "-b", self.jar, "-c", self.jar, "--max-time", "20"]
        for k, v in form.items():
            out += ["--data-urlencode", "%s=%s" % (k, v)]
        return out + [self.base + path]

    def request(self, method, path, status, body=None, **form):
        p = subprocess.run(["curl", "-w", "\n%{http_code}"] + self.args(path, form, method), capture_output=True,
                           text=True, timeout=60)
        got_body, _, got_status = p.stdout.rpartition("\n")
        what = "%s %s" % (method, path)
        if got_status != str(status) or (body is not None and got_body != body):
            raise Failed("%s: %s %r, wanted %d %r" % (what, got_status, got_body, status, body))
        return got_body


class Stream:
    """curl -N on an event stream, its output gathered as it arrives."""

    def __init__(self, client, path):
        # The stream reads a copy of the client's jar and writes none: curl
        # empties a jar for a moment when it ends (before writing the new
        # one), so a curl starting beside another may find it empty.
        jar = client.jar + ".stream"
        shutil.copyfile(client.jar, jar)
        args = [jar if a == client.jar else a for a in client.args(path, {})]
        self.proc = subprocess.Popen(["curl", "-N"] + args, stdout=subprocess.PIPE, text=True)
        self.text, self.lock = "", threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            with self.lock:
                self.text += line

    def wait_for(self, pieces, timeout=20.0):
        end = time.time() + timeout
        while time.time() < end:
            with self.lock:
                if all(p in self.text for p in pieces):
                    return self.text
            time.sleep(0.05)
        with self.lock:
            raise Failed("the event stream lacks %r:\n%s" % (pieces, self.text))

    def close(self):
        self.proc.kill()
        self.proc.wait()


def notes(quib, tmp):
    pagekit, app = os.path.join(tmp, "pagekit"), os.path.join(tmp, "notes")
    shutil.copytree(os.path.join(EXAMPLES, "pagekit"), pagekit)
    shutil.copytree(os.path.join(EXAMPLES, "notes"), app)
    run([quib, "TEST", "pagekit_test.qb"], pagekit)
    # A registry in a folder of its own name: the index records the package
    # relative to itself, so it installs from anywhere.
    env = dict(os.environ, QUIB_REGISTRY=os.path.join(tmp, "shelf", "index.json"))
    run([quib, "PKG", "publish", "pagekit"], pagekit, env)
    run([quib, "PKG", "install", "pagekit"], app, env)
    if not os.path.isfile(os.path.join(app, "quib_modules", "pagekit", "main.quib")):
        raise Failed("PKG install left no quib_modules/pagekit")
    # Built with the harness's cc, so the sign-ups and logins hash passwords
    # at the smallest cost and the test stays quick.
    run([quib, "--syntax=1", "BUILD", "notes.quib", "-o", "notes"], app, fast_hash_env(os.environ, tmp))

    port = free_port()
    server_env = dict(os.environ, QUIB_HTTP_PORT=str(port))
    log = open(os.path.join(tmp, "server.log"), "w")
    server = subprocess.Popen([os.path.join(app, "notes")], cwd=app, env=server_env, stdout=log,
                              stderr=subprocess.STDOUT)
    stream = None
    try:
        if not wait_listening(port, server):
            raise Failed("the notes server did not listen")
        outbox = os.path.join(app, "outbox.txt")
        ada, bob = Client(tmp, port, "ada"), Client(tmp, port, "bob")
        page = ada.request("GET", "/", 200)
        for piece in ("<title>Notes</title>", "<style>", "action=\"/signup\"", "EventSource('/live')"):
            if piece not in page:
                raise Failed("the page lacks %r" % piece)
        ada.request("GET", "/notes", 401, "login required")
        # A password too short for an account: the code is right, no account.
        sent = "a code is in outbox.txt"
        refused = "no account: that email is taken, or the password is shorter than 8 characters"
        ada.request("POST", "/signup", 200, sent, email="ada@example.com", password="short")
        ada.request("POST", "/verify", 400, refused, code=open(outbox).read())
        ada.request("POST", "/signup", 200, sent, email="ada@example.com", password="correct-horse")
        code = open(outbox).read()
        ada.request("POST", "/verify", 400, "wrong code", code="000000" if code != "000000" else "111111")
        ada.request("POST", "/verify", 200, "welcome", code=code)
        ada.request("POST", "/logout", 200, "logged out")
        ada.request("GET", "/notes", 401, "login required")
        ada.request("POST", "/login", 401, "wrong email or password", email="ada@example.com", password="wrong-horse")
        ada.request("POST", "/login", 200, "welcome", email="ada@example.com", password="correct-horse")
        bob.request("POST", "/signup", 200, sent, email="bob@example.com", password="battery-staple")
        bob.request("POST", "/verify", 200, "welcome", code=open(outbox).read())

        stream = Stream(ada, "/live")
        ada.request("POST", "/notes", 200, "added", text="milk")
        bob.request("POST", "/notes", 200, "added", text="bob's own")
        ada.request("POST", "/notes", 200, "added", text="bread")
        seen = stream.wait_for(["data: milk\ndata: bread\n"])
        if "bob's own" in seen:
            raise Failed("ada's stream shows bob's note:\n" + seen)
        ada.request("GET", "/notes", 200, "milk\nbread")
        bob.request("GET", "/notes", 200, "bob's own")
    finally:
        if stream:
            stream.close()
        server.terminate()
        server.wait()
        log.close()


def counter(quib, tmp):
    program = os.path.join(tmp, "counter.quib")
    with open(os.path.join(EXAMPLES, "counter", "counter.quib"), encoding="utf-8") as f:
        text = f.read()
    with open(program, "w", encoding="utf-8") as f:
        f.write(text + COUNTER_STEPS)
    run(["node", os.path.join(REPO, "tests", "browser", "run_browser.cjs"), "--quib", quib,
         "--work", os.path.join(tmp, "work"), program], tmp, timeout=300)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quib", required=True)
    ap.add_argument("example", choices=["hello", "expenses", "notes", "counter"])
    a = ap.parse_args()
    quib = os.path.abspath(a.quib)
    with tempfile.TemporaryDirectory(prefix="quib_example_") as tmp:
        try:
            globals()[a.example](quib, tmp)
        except (Failed, subprocess.TimeoutExpired) as e:
            print("FAILED %s: %s" % (a.example, e))
            return 1
    print("ok   %s" % a.example)
    return 0


if __name__ == "__main__":
    sys.exit(main())
