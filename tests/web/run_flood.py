#!/usr/bin/env python3
"""Form fields must not let a client choose keys that all land together in
the server's maps. A 1 MiB form body of 16384 keys made to collide under the
unkeyed FNV-1a hash (their hashes share their low 24 bits, which is all the
slot index reads) must cost the server no more than twice the CPU time of a
body of as many ordinary keys of the same length (it cost about ten times as
much while keys were hashed without a key of the process's own). Both
bodies are read whole: the handler answers the number of fields.

The cost is the server's own CPU time (user + system, from /proc), summed
over a few requests of each kind sent in turns, so the machine's load does
not decide.

  run_flood.py --quib QUIB
"""
import argparse
import os
import random
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_web import post, serve_program  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ALPHA = b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
STAGES, BLOCK, BITS = 14, 4, 24  # 2**14 keys of 14 blocks of 4 bytes
ROUNDS = 4


def fnv_low(h, block, mask):
    for c in block:
        h = ((h ^ c) * 16777619) & mask
    return h


def colliding_keys(rnd):
    """2**STAGES keys whose FNV-1a hashes agree in their low BITS bits: at
    each stage two blocks that take the hash's low bits to one value (the low
    bits of FNV-1a depend on nothing above them), so every choice of one
    block per stage ends in the same low bits."""
    mask, h, stages = (1 << BITS) - 1, 2166136261 & ((1 << BITS) - 1), []
    for _ in range(STAGES):
        seen = {}
        while True:
            b = bytes(rnd.choice(ALPHA) for _ in range(BLOCK))
            v = fnv_low(h, b, mask)
            if v in seen and seen[v] != b:
                stages.append((seen[v], b))
                h = v
                break
            seen[v] = b
    keys = [b""]
    for pair in stages:
        keys = [k + p for k in keys for p in pair]
    return keys


def body(keys):
    return b"&".join(k + b"=1" for k in keys) + b"&last=end"


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quib", required=True)
    a = ap.parse_args()
    rnd = random.Random(44)
    colliding = colliding_keys(rnd)
    mask = (1 << BITS) - 1
    assert len({fnv_low(2166136261 & mask, k, mask) for k in colliding}) == 1
    ordinary = list({bytes(rnd.choice(ALPHA) for _ in range(STAGES * BLOCK)) for _ in range(len(colliding))})
    ordinary += [b"x" * (STAGES * BLOCK)] * (len(colliding) - len(ordinary))
    bodies = {"colliding": body(colliding), "ordinary": body(ordinary)}
    want = "%d end" % (len(set(ordinary)) + 1)
    with tempfile.TemporaryDirectory() as tmp:
        server, port = serve_program(a.quib, os.path.join(HERE, "load", "fields.quib"), tmp)
        if not server:
            print("FAIL " + port)
            return 1
        cost, errors = {"colliding": 0.0, "ordinary": 0.0}, []
        try:
            for _ in range(ROUNDS):
                for kind in ("ordinary", "colliding"):
                    before = cpu_seconds(server.pid)
                    got = post(port, "/count", bodies[kind], timeout=60)[:2]
                    cost[kind] += cpu_seconds(server.pid) - before
                    expected = want if kind == "ordinary" else "%d end" % (len(colliding) + 1)
                    if got != (200, expected):
                        errors.append("%s body: got %r, wanted %r" % (kind, got, (200, expected)))
        finally:
            server.terminate()
            server.wait(timeout=20)
        print("server CPU over %d bodies of %d bytes each: colliding keys %.2f s, ordinary keys %.2f s" %
              (ROUNDS, len(bodies["colliding"]), cost["colliding"], cost["ordinary"]))
        # a clock tick or two of slack: both may be a few ticks in all
        if cost["colliding"] > 2 * cost["ordinary"] + 0.05:
            errors.append("colliding keys cost %.2f s of CPU, more than twice the %.2f s of ordinary ones" %
                          (cost["colliding"], cost["ordinary"]))
        for e in errors:
            print("FAIL " + e)
        return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
