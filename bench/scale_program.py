#!/usr/bin/env python3
"""Writes a generated conversational program of about N lines for the
scale benchmarks (migrate_scale.sh, build_scale.sh).

  scale_program.py <lines> <order> <out.quib> [expected.txt]

order is `decls` (all top-level names and statements first, the functions
after them) or `funcs` (the functions first). The mix is what a large
program holds: variables, reactive cells with WHEN handlers, loops, ATTEMPT
blocks, functions calling each other, and top-level lines using variables
set far above them. The expected output (the same in both orders) goes to
expected.txt when given.
"""
import sys


def unit(i):
    """One repeating unit: (top-level lines, function lines, expected output)."""
    top = [
        "MY NAME IS v%d AS INTEGER SET TO %d" % (i, i),
        "REMEMBER c%d AS INTEGER SET TO 0" % i,
        "WHEN REACTIVE c%d CHANGES DO" % i,
        "  SET v%d TO v%d ADD c%d" % (i, i, i),
        "END WHEN REACTIVE",
        "MY NAME IS t%d AS TEXT SET TO \"u%d\"" % (i, i),
        "MY NAME IS k%d AS INTEGER SET TO 0" % i,
        "WHILE k%d IS LESS THAN 3 DO" % i,
        "  SET k%d TO k%d ADD 1" % (i, i),
        "END WHILE",
        "CHANGE c%d TO k%d" % (i, i),
        "ATTEMPT DO",
        "  IF v%d IS GREATER THAN 1000000000 DO" % i,
        "    GIVE UP WITH \"too big\"",
        "  END IF",
        "  SET v%d TO ASK f%d WITH v%d" % (i, i, i),
        "OTHERWISE WITH why DO",
        "  SAY why",
        "END ATTEMPT",
    ]
    if i % 10 == 9:
        # A line reading variables set a long way above it.
        top.append("SAY t%d AND \" \" AND v%d ADD v%d" % (i - 9, i - 9, i))
    fn = [
        "THIS IS FUNCTION f%d WITH n AS INTEGER GIVES BACK INTEGER DO" % i,
        "  MY NAME IS r AS INTEGER SET TO n MULTIPLIED BY 2",
        "  IF r IS GREATER THAN 100 DO" if i else "  IF r IS GREATER THAN 1 DO",
        "    SET r TO r SUBTRACT %d" % (i % 7),
        "  END IF",
        "  GIVE BACK r" if i == 0 else "  GIVE BACK r ADD ASK g%d WITH 1" % (i - 1),
        "END FUNCTION",
        "THIS IS FUNCTION g%d WITH n AS INTEGER GIVES BACK INTEGER DO" % i,
        "  GIVE BACK n ADD %d" % (i % 5),
        "END FUNCTION",
    ]
    return top, fn


def value(i):
    """v<i> after its unit ran: (i + 3) passed through f<i>."""
    n = i + 3
    r = n * 2
    if r > (100 if i else 1):
        r -= i % 7
    return r if i == 0 else r + 1 + ((i - 1) % 5)


def main():
    lines, order, out = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    top, fns, expect = [], [], []
    i = 0
    while len(top) + len(fns) < lines:
        t, f = unit(i)
        top += t
        fns += f
        if i % 10 == 9:
            expect.append("u%d %d" % (i - 9, value(i - 9) + value(i)))
        i += 1
    top.append("SAY \"done\"")
    expect.append("done")
    body = top + fns if order == "decls" else fns + top
    with open(out, "w") as f:
        f.write("\n".join(body) + "\n")
    if len(sys.argv) > 4:
        with open(sys.argv[4], "w") as f:
            f.write("\n".join(expect) + "\n")


main()
