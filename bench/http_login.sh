#!/usr/bin/env bash
# Logins per second (Argon2id at its normal cost) with 1 and 8 parallel
# clients (target: 8 give at least 4x), the p99 of a lock-free route idle
# and while one client loops on logins (target: within 2x), and the median
# time of a wrong password beside an unknown email (target: within 1.5x).
#   bench/http_login.sh [--secs S] [--rounds N]
exec python3 "$(dirname "$0")/http/serve_bench.py" login "$@"
