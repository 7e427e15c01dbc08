#!/usr/bin/env python3
"""Writes a generated conversational program of about N lines in one shape,
for bench/build_own_scale.sh (scale_program.py writes the mixed ones).

  shape_program.py <lines> <shape> <out.quib> [expected.txt]

Shapes:
  handlers  many WHEN REACTIVE handlers, each with variables of its own,
            reading and setting a variable of the main program
  locals    many functions, each with many variables of its own
  chain     one long chain of derived cells, each computed from the last
The expected output goes to expected.txt when given.
"""
import sys

LOCALS = 20  # variables per function of the `locals` shape


def handlers(lines):
    body, expect, i = [], [], 0
    while len(body) < lines:
        body += [
            "MY NAME IS w%d AS INTEGER SET TO %d" % (i, i),
            "REMEMBER h%d AS INTEGER SET TO 0" % i,
            "WHEN REACTIVE h%d CHANGES DO" % i,
            "  MY NAME IS step AS INTEGER SET TO h%d MULTIPLIED BY 2" % i,
            "  MY NAME IS sum%d AS INTEGER SET TO w%d ADD step" % (i, i),
            "  SET w%d TO sum%d" % (i, i),
            "END WHEN REACTIVE",
            "CHANGE h%d TO 3" % i,
        ]
        if i % 10 == 9:
            body.append("SAY w%d" % i)
            expect.append(str(i + 6))
        i += 1
    return body, expect


def locals_(lines):
    top, fns, expect, i = [], [], [], 0
    while len(top) + len(fns) < lines:
        fns.append("THIS IS FUNCTION f%d WITH n AS INTEGER GIVES BACK INTEGER DO" % i)
        fns.append("  MY NAME IS a0 AS INTEGER SET TO n ADD %d" % (i % 3))
        for k in range(1, LOCALS):
            fns.append("  MY NAME IS a%d AS INTEGER SET TO a%d ADD 1" % (k, k - 1))
        fns += ["  GIVE BACK a%d" % (LOCALS - 1), "END FUNCTION"]
        top.append("MY NAME IS r%d AS INTEGER SET TO ASK f%d WITH %d" % (i, i, i))
        if i % 10 == 9:
            top.append("SAY r%d" % i)
            expect.append(str(i + i % 3 + LOCALS - 1))
        i += 1
    return top + fns, expect


def chain(lines):
    n = max(lines - 5, 1)
    body = ["REMEMBER d0 AS INTEGER SET TO 1"]
    body += ["THE d%d IS d%d ADD 1" % (k, k - 1) for k in range(1, n)]
    body += ["SAY d%d" % (n - 1), "CHANGE d0 TO 2", "SAY d%d" % (n - 1)]
    return body, [str(n), str(n + 1)]


def main():
    lines, shape, out = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    body, expect = {"handlers": handlers, "locals": locals_, "chain": chain}[shape](lines)
    body.append("SAY \"done\"")
    expect.append("done")
    with open(out, "w") as f:
        f.write("\n".join(body) + "\n")
    if len(sys.argv) > 4:
        with open(sys.argv[4], "w") as f:
            f.write("\n".join(expect) + "\n")


main()
