#!/usr/bin/env bash
# Logins per second (Argon2id at its normal cost) with 1 and 8 parallel
# clients (target: 8 give at least 4x), 8, 16, 32 and 64 users signing in
# at once (the share refused; target: none up to 16), the p99 of a
# lock-free route idle and while one client loops on logins (target:
# within 2x), the time of a wrong password
# beside an unknown email, back to back and 6 s apart (target: medians
# within 1.5x, AUC 0.3 to 0.7), and the RSS after 60 logins and 10 s later
# (target: back within 16 MB of before).
#   bench/http_login.sh [--secs S] [--rounds N]
exec python3 "$(dirname "$0")/http/serve_bench.py" login "$@"
