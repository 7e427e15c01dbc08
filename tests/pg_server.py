"""A private PostgreSQL 15 server for one test run: initdb and pg_ctl into a
fresh temporary folder, loopback on a free port, its unix socket in the same
folder, fsync off. PostgreSQL refuses to run as root: as root the server runs
as the `postgres` user the Debian package creates (through runuser).

    with PgServer() as pg:          # SystemExit(SKIP) when not installed
        pg.create("app")
        env["QUIB_DB"] = pg.uri("app")
        pg.halt(); pg.resume()      # the server away for a while, data kept

scripts/bootstrap.sh installs postgresql-15.
"""
import os
import pwd
import shutil
import socket
import subprocess
import tempfile

PG_BIN = "/usr/lib/postgresql/15/bin"
SKIP = 77  # CTest's SKIP_RETURN_CODE for these tests


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def installed():
    return os.path.exists(os.path.join(PG_BIN, "pg_ctl"))


class PgServer:
    def __init__(self, max_connections=40):
        if not installed():
            print("SKIP: PostgreSQL 15 is not installed (%s); scripts/bootstrap.sh installs postgresql-15" % PG_BIN)
            raise SystemExit(SKIP)
        self.root = tempfile.mkdtemp(prefix="quib_pg_")
        self.data = os.path.join(self.root, "data")
        self.port = free_port()
        self.as_user = []
        if os.geteuid() == 0:
            try:
                user = pwd.getpwnam("postgres")
            except KeyError:
                raise SystemExit("SKIP: running as root and there is no 'postgres' user to run the server as")
            os.chown(self.root, user.pw_uid, user.pw_gid)
            self.as_user = ["runuser", "-u", "postgres", "--"]
        self.started = False
        self.max_connections = max_connections

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    def run(self, cmd, **kw):
        return subprocess.run(self.as_user + cmd, capture_output=True, text=True, timeout=120, **kw)

    def start(self):
        r = self.run([os.path.join(PG_BIN, "initdb"), "-D", self.data, "-A", "trust", "-U", "quib", "--no-sync",
                      "-E", "UTF8", "--locale=C"])
        if r.returncode != 0:
            raise SystemExit("FAIL: initdb: " + r.stdout + r.stderr)
        self.resume()

    def halt(self):
        """Stops the server at once, as a crash would, keeping its data;
        resume() starts it again on the same port."""
        if self.started:
            r = self.run([os.path.join(PG_BIN, "pg_ctl"), "-D", self.data, "-m", "immediate", "-w", "stop"])
            if r.returncode != 0:
                raise SystemExit("FAIL: pg_ctl stop: " + r.stdout + r.stderr)
            self.started = False

    def resume(self):
        opts = "-p %d -k %s -c listen_addresses=127.0.0.1 -F -c max_connections=%d" % (self.port, self.root,
                                                                                       self.max_connections)
        r = self.run([os.path.join(PG_BIN, "pg_ctl"), "-D", self.data, "-o", opts, "-l",
                      os.path.join(self.root, "log"), "-w", "-t", "60", "start"])
        if r.returncode != 0:
            log = os.path.join(self.root, "log")
            raise SystemExit("FAIL: pg_ctl start: " + r.stdout + r.stderr +
                             (open(log).read() if os.path.exists(log) else ""))
        self.started = True

    def uri(self, db="postgres"):
        return "postgres://quib@127.0.0.1:%d/%s" % (self.port, db)

    def psql(self):
        return "%s -X -At -q -h 127.0.0.1 -p %d -U quib -d" % (os.path.join(PG_BIN, "psql"), self.port)

    def create(self, name):
        r = subprocess.run(self.psql().split() + ["postgres", "-c", "CREATE DATABASE " + name],
                           capture_output=True, text=True, timeout=60)
        if r.returncode != 0:
            raise SystemExit("FAIL: CREATE DATABASE: " + r.stderr)

    def stop(self):
        if self.started:
            self.run([os.path.join(PG_BIN, "pg_ctl"), "-D", self.data, "-m", "immediate", "-w", "stop"])
            self.started = False
        shutil.rmtree(self.root, ignore_errors=True)
