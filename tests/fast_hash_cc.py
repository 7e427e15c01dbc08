"""The test harness's C compiler: `cc` with QUIB_AUTH_TEST_FAST_HASH defined,
so that the servers the web tests build hash passwords at Argon2id's
smallest cost and dozens of sign-ups and logins stay quick.

quib runs `cc` from PATH, so the harness puts a wrapper of that name first
on the PATH of the quib BUILD it runs. Nothing else can lower the cost: a
program built the ordinary way hashes at the full cost whatever its
environment holds (tests/programs/web/hash_cost.quib).
"""
import os
import shlex
import shutil


def fast_hash_env(env, folder):
    """A copy of env whose PATH finds the wrapper (written under folder)
    before the real cc."""
    real = shutil.which("cc", path=env.get("PATH"))
    if not real:
        raise SystemExit("no cc on PATH")
    bindir = os.path.join(folder, "fast_hash_cc")
    os.makedirs(bindir, exist_ok=True)
    wrapper = os.path.join(bindir, "cc")
    with open(wrapper, "w", encoding="utf-8") as f:
        f.write('#!/bin/sh\nexec %s -DQUIB_AUTH_TEST_FAST_HASH=1 "$@"\n' % shlex.quote(real))
    os.chmod(wrapper, 0o755)
    out = dict(env)
    out["PATH"] = bindir + os.pathsep + env.get("PATH", "")
    return out
