#!/usr/bin/env bash
# Requests per second of a hello route built by quib, beside civetweb's own
# minimal C server answering the same bytes (wrk, 2 threads, 50 keep-alive
# connections, loopback, interleaved rounds), with p50 / p99 latency and the
# ratio (target at least 0.8). A non-2xx answer or a socket error fails it.
#   bench/http_hello.sh [--secs S] [--rounds N]
exec python3 "$(dirname "$0")/http/serve_bench.py" hello "$@"
