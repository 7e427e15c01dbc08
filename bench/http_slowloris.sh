#!/usr/bin/env bash
# 200 slow clients (one header line every 3 s each, reconnecting when
# dropped) for 30 s while a normal client asks twice a second: the slowest
# answer it got (target: every answer within 1 s).
#   bench/http_slowloris.sh [--secs S]
exec python3 "$(dirname "$0")/http/serve_bench.py" slow "$@"
