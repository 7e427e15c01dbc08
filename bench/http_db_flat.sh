#!/usr/bin/env bash
# The SQLite read route of one quib server for 60 s in 5 s slices: the
# second half must run at least 0.9x the first (no slowing down).
#   bench/http_db_flat.sh [--secs S]
exec python3 "$(dirname "$0")/http/serve_bench.py" flat "$@"
