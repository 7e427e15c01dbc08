#!/usr/bin/env python3
"""Live views a program no longer declares are dropped, and only those:
programs built with the real quib from files of a temporary folder share
one SQLite file.

  - app.quib is edited ten times, its WATCH query changed each time, and
    run after each edit: the file then holds the current query's view alone
    (its view table, bag table, change log and three triggers), and its cell
    reads the current query's rows;
  - other.quib, run before the edits, keeps its own view through all of
    them;
  - third.quib declares the very WATCH app.quib declares now: after app.quib
    is edited again the view stays (third.quib still uses it), and goes once
    third.quib no longer declares it either;
  - app.quib edited to declare no WATCH at all gives up its last view when it
    opens the file;
  - a view the program still declares stays as it was, its change log too;
  - a view from before owners were recorded (owned by no program) stays.

  run_views_owned.py --quib QUIB
"""
import argparse
import os
import re
import sqlite3
import subprocess
import sys
import tempfile

ROWS = 12
HEAD = 'IMPORT std/sqlite\nMY NAME IS db AS DATABASE SET TO ASK openDatabase WITH "shared.db"\n'


def program(watches):
    """A program that opens shared.db and prints each watched cell:
    watches is a list of (cell, query)."""
    text = HEAD
    for cell, query in watches:
        text += 'WATCH %s FROM db AS "%s"\nSAY "%s=" AND %s\n' % (cell, query, cell, cell)
    return text


def query(k):
    return "SELECT title FROM t WHERE done = 0 AND id > %d" % k


def titles(k):
    return ",".join("r%d" % i for i in range(k + 1, ROWS + 1))


class Folder:
    def __init__(self, quib, tmp):
        self.quib, self.tmp = os.path.abspath(quib), tmp
        self.db = os.path.join(tmp, "shared.db")

    def run(self, name, watches):
        """Writes name.quib, builds it and runs it: its standard output."""
        src = os.path.join(self.tmp, name + ".quib")
        with open(src, "w") as f:
            f.write(program(watches))
        exe = os.path.join(self.tmp, name)
        b = subprocess.run([self.quib, "--syntax=1", "BUILD", src, "-o", exe], capture_output=True, text=True,
                           cwd=self.tmp)
        if b.returncode != 0:
            raise AssertionError("BUILD %s failed:\n%s%s" % (name, b.stdout, b.stderr))
        r = subprocess.run([exe], capture_output=True, text=True, cwd=self.tmp, timeout=60)
        if r.returncode != 0 or "database error" in r.stderr:
            raise AssertionError("%s: status %d\n%s" % (name, r.returncode, r.stderr[-2000:]))
        return r.stdout.replace("\n", ",").rstrip(",")

    def views(self, cell):
        """The keys of the views of cell in the file, each with its objects."""
        with sqlite3.connect(self.db) as c:
            names = [r[0] for r in c.execute("SELECT name FROM sqlite_master WHERE name LIKE 'quib\\_ivm\\_%' "
                                              "ESCAPE '\\'")]
        found = {}
        for n in names:
            m = re.fullmatch(r"quib_ivm_(?:bag_|log_)?(%s_[0-9a-f]{8})(_bag_a[iud])?" % cell, n)
            if m:
                found.setdefault(m.group(1), []).append(n)
        return found

    def triggers(self):
        with sqlite3.connect(self.db) as c:
            return c.execute("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 't'").fetchone()[0]


def expect(what, got, want):
    if got != want:
        raise AssertionError("%s: %r, not %r" % (what, got, want))


def one_view(f, cell):
    """The one view of cell, whole (six objects); its key."""
    views = f.views(cell)
    expect("views of %s" % cell, len(views), 1)
    key, objects = next(iter(views.items()))
    expect("objects of %s's view" % cell, len(objects), 6)
    return key


def run(quib, tmp):
    f = Folder(quib, tmp)
    with sqlite3.connect(f.db) as c:
        c.execute("CREATE TABLE t(id INTEGER PRIMARY KEY, title TEXT, done INTEGER)")
        c.executemany("INSERT INTO t VALUES(?, ?, 0)", [(i, "r%d" % i) for i in range(1, ROWS + 1)])
        c.execute("INSERT INTO t VALUES(100, 'finished', 1)")
        # A view an older build left, owned by nobody.
        c.execute("CREATE TABLE quib_ivm_legacy_0badc0de(k INTEGER PRIMARY KEY, v TEXT)")
    expect("other.quib", f.run("other", [("others", "SELECT title FROM t WHERE done = 1")]), "others=finished")
    keys = set()
    for k in range(10):
        expect("app.quib, edit %d" % k, f.run("app", [("open", query(k))]), "open=" + titles(k))
        keys.add(one_view(f, "open"))
        expect("triggers on t after edit %d" % k, f.triggers(), 6)
        one_view(f, "others")
    expect("distinct views over the edits", len(keys), 10)

    # Run again unedited: the view it still declares stays as it was, its
    # change log (what PUSH WATCH clients replay) with it.
    now = one_view(f, "open")
    with sqlite3.connect(f.db) as c:
        c.execute("INSERT INTO quib_ivm_log_%s(v) VALUES('kept')" % now)
    expect("app.quib, run again", f.run("app", [("open", query(9))]), "open=" + titles(9))
    expect("the view run again", one_view(f, "open"), now)
    with sqlite3.connect(f.db) as c:
        expect("its change log", c.execute("SELECT v FROM quib_ivm_log_%s" % now).fetchall(), [("kept",)])

    # third.quib declares the WATCH app.quib declares now.
    expect("third.quib", f.run("third", [("open", query(9))]), "open=" + titles(9))
    expect("app.quib, edited again", f.run("app", [("open", query(10))]), "open=" + titles(10))
    views = f.views("open")
    expect("the view third.quib uses is kept", now in views, True)
    expect("views of open, app.quib's and third.quib's", len(views), 2)
    expect("triggers on t", f.triggers(), 9)
    expect("third.quib, edited", f.run("third", [("open", query(10))]), "open=" + titles(10))
    one_view(f, "open")
    expect("triggers on t", f.triggers(), 6)

    # app.quib without any WATCH gives up its view; third.quib still has it.
    expect("app.quib without a WATCH", f.run("app", []), "")
    one_view(f, "open")
    expect("third.quib without a WATCH", f.run("third", []), "")
    expect("views of open", f.views("open"), {})
    expect("triggers on t", f.triggers(), 3)
    one_view(f, "others")
    expect("a view owned by nobody", list(f.views("legacy")), ["legacy_0badc0de"])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quib", required=True)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        try:
            run(a.quib, tmp)
        except AssertionError as e:
            print("FAIL " + str(e))
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
