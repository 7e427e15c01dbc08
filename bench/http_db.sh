#!/usr/bin/env bash
# Database routes built by quib (bench/http/db.quib) beside a hand-written
# civetweb + SQLite + libpq server doing the same work with prepared
# statements (bench/http/db_civetweb.c), same worker count, wrk -t2 -c50,
# ids spread over 10,000 rows: read one SQLite row, insert one row, read one
# PostgreSQL row (a private PostgreSQL 15 is started). Target: quib at least
# 0.8x on each. A non-2xx answer or a socket error fails the run.
#   bench/http_db.sh [--secs S] [--rounds N] [--only read,insert,pg]
exec python3 "$(dirname "$0")/http/serve_bench.py" db "$@"
