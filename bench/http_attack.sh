#!/usr/bin/env bash
# /ping p50 and p99 of a notes app built by quib, idle and during each attack
# of tests/web/run_hostile.py (slow bodies, unread and 300 event streams,
# slow headers, a handler holding the run lock, 300 unread 3 MB replies,
# event streams of a 3 MB value and rounds of them, 300 clients asking 3 MB replies that read
# nothing and connect again), a login flood of unknown emails (on new
# connections, and on 300 kept-alive ones) and the
# lockout from another address (4 clients at 127.0.0.2 sending wrong
# passwords for a user who signs in from 127.0.0.1), with the server's peak
# RSS in each; target: p99 within 10x of idle during every attack, during
# the login flood a real user from the same address signed in (one 200)
# within 5 s every time, and during the lockout none of the user's sign-ins
# refused. Then requests' memory (tests/web/run_memory.py): users of a 2 MiB
# report at 4, 8 and 16 clients, one big request to a small route then its
# users, a flood of one report route beside users of another, 200 requests
# at once building 4 MiB on a route learnt small (a text, a list of 65,536
# items, a map of 32,768 values) and inside SQLite: peak RSS
# against the documented bound, /ping p99 against idle (at most 10x), the
# real users' 503s (none but in the bursts).
#   bench/http_attack.sh [--only NAME]
exec python3 "$(dirname "$0")/http/attack_bench.py" "$@"
