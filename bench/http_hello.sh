#!/usr/bin/env bash
# Requests per second of a hello route built by quib, beside civetweb's own
# minimal C server answering the same bytes, in one run (wrk, 2 threads, 50
# keep-alive connections, loopback), with p50 / p99 latency and the ratio.
#   bench/http_hello.sh [seconds per run, default 10]
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-10}
quib=${QUIB:-out/quib}
[ -x "$quib" ] || { echo "http_hello: build quib first (scripts/bootstrap.sh)" >&2; exit 1; }
work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

"$quib" --syntax=1 BUILD bench/http/hello.quib -o "$work/hello_quib" >/dev/null 2>&1
cc -O2 -std=gnu11 -o "$work/hello_civetweb" bench/http/hello_civetweb.c -lcivetweb -lpthread

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$1/hello" && return 0; sleep 0.1; done; return 1; }

# run NAME URL: "<req/s> <p50> <p99>"
run() {
  local out
  out=$(wrk -t2 -c50 -d"${secs}s" --latency "$2")
  local rps p50 p99
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p50=$(awk '$1=="50%" {print $2}' <<<"$out")
  p99=$(awk '$1=="99%" {print $2}' <<<"$out")
  printf '%-10s %12s req/s   p50 %-10s p99 %s\n' "$1" "$rps" "$p50" "$p99" >&2
  echo "$rps"
}

port_c=$(free_port)
"$work/hello_civetweb" "$port_c" & pids+=($!)
port_q=$(free_port)
QUIB_HTTP_PORT=$port_q "$work/hello_quib" & pids+=($!)
wait_port "$port_c" && wait_port "$port_q"

c=$(run civetweb "http://127.0.0.1:$port_c/hello")
q=$(run quib "http://127.0.0.1:$port_q/hello")
awk -v q="$q" -v c="$c" 'BEGIN { printf "quib / civetweb: %.2f (target at least 0.80)\n", q / c }'
