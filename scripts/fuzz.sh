#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) in out-fuzz/ and runs
# each for a bounded time:
#   scripts/fuzz.sh [seconds per target, default 600] [target...]
# Targets (tests/fuzz/fuzz_<name>.*): fmt (conversational parser and
# printers), build (the Build compiler), v2 (syntax v2 lexer, parser and
# lowering), json (the runtime's JSON reader), page (the headless page's
# reading of the markup it keeps), play (the Play compiler and
# the VM, with a step budget), migrate (MIGRATE, its output parsed and
# lowered as syntax v2), http (the runtime's request helpers on hostile requests), lsp (the
# language server's framed message loop on any bytes), dap (the debug
# adapter's message loop, gdb's MI line reader and the rendering of values
# from hostile memory), pwhash (the reader of
# stored password hashes), email (email addresses as accounts take them),
# cachefiles (SHOW's readers of cc's steps, its kept steps and the runtime
# core's split), errwatch (TEST's watch on a program's standard error).
# Default: all of them.
# Environment: QUIB_FUZZ_JOBS=N runs N targets at a time (default 1; "all":
# every target side by side, so the whole run ends within the given seconds),
# each nice'd and single-process; QUIB_FUZZ_CC=1 makes the build target check every
# unit it accepts with `cc -fsyntax-only` (slow); QUIB_FUZZ_KEEP_GOING=1 keeps
# fuzzing after a finding (libFuzzer's fork mode) to collect several;
# QUIB_FUZZ_RUNS=N makes each run N inputs from the seeds with a fixed seed
# (what .ci/run does, so CI meets the same inputs every time).
# The growing corpus stays in out-fuzz/corpus/<name>; a crash or a broken
# property leaves its input in out-fuzz/findings/<name>/ (emptied when the
# target starts) and ends with status 1. Keep a finding as tests/fuzz/regressions/<name>/<what>.<ext> once it is
# fixed (CTest replays that folder), or under tests/fuzz/findings/ while it
# is open.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fmt build v2 json page play migrate http lsp dap pwhash email cachefiles errwatch)
jobs=${QUIB_FUZZ_JOBS:-1}
[ "$jobs" != all ] || jobs=${#targets[@]}
keep_going=()
fixed=()
[ -z "${QUIB_FUZZ_RUNS:-}" ] || fixed=(-runs="$QUIB_FUZZ_RUNS" -seed=1)
[ -z "${QUIB_FUZZ_KEEP_GOING:-}" ] || keep_going=(-fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)

scripts/bootstrap.sh fuzz

# Seed folders (read, never written) and dictionary of each target.
seeds() {
  case "$1" in
    fmt | build | migrate) echo "tests/programs examples tests/fuzz/regressions/$1" ;;
    play) echo "tests/programs/play tests/fuzz/regressions/play" ;;
    v2) echo "tests/programs stdlib tests/fuzz/regressions/v2" ;;
    json) echo "tests/fuzz/seeds/json tests/fuzz/regressions/json" ;;
    page) echo "tests/fuzz/seeds/page tests/fuzz/regressions/page" ;;
    http) echo "tests/fuzz/seeds/http tests/fuzz/regressions/http" ;;
    lsp) echo "tests/fuzz/seeds/lsp tests/fuzz/regressions/lsp" ;;
    dap) echo "tests/fuzz/seeds/dap tests/fuzz/regressions/dap" ;;
    pwhash) echo "tests/fuzz/seeds/pwhash tests/fuzz/regressions/pwhash" ;;
    email) echo "tests/fuzz/regressions/email" ;;
    cachefiles) echo "tests/fuzz/regressions/cachefiles" ;;
    errwatch) echo "tests/fuzz/regressions/errwatch" ;;
  esac
}
dict() {
  case "$1" in
    fmt | build | play | migrate) echo tests/fuzz/dict/conversational.dict ;;
    v2) echo tests/fuzz/dict/v2.dict ;;
    json) echo tests/fuzz/dict/json.dict ;;
    page) echo tests/fuzz/dict/page.dict ;;
    http) echo tests/fuzz/dict/http.dict ;;
    lsp) echo tests/fuzz/dict/lsp.dict ;;
    dap) echo tests/fuzz/dict/dap.dict ;;
    pwhash) echo tests/fuzz/dict/pwhash.dict ;;
    email) echo tests/fuzz/dict/email.dict ;;
    cachefiles) echo tests/fuzz/dict/cachefiles.dict ;;
    errwatch) echo tests/fuzz/dict/errwatch.dict ;;
  esac
}

run_one() {
  local t=$1 corpus="out-fuzz/corpus/$t"
  # A fixed run (CI) starts from the seeds alone with a fixed seed, so it
  # meets the same inputs on every machine.
  [ -z "${QUIB_FUZZ_RUNS:-}" ] || { corpus="out-fuzz/corpus-fixed/$t"; rm -rf "$corpus"; }
  rm -rf "out-fuzz/findings/$t"
  mkdir -p "$corpus" "out-fuzz/findings/$t"
  # shellcheck disable=SC2046
  # libFuzzer stops itself at -max_total_time; the timeout is the backstop
  # that keeps the run's bound even when one input hangs the target.
  timeout -s INT -k 30 "$((seconds + 60))" nice -n 10 "out-fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -max_len=8192 \
    -print_final_stats=1 "${keep_going[@]}" "${fixed[@]}" -dict="$(dict "$t")" \
    -artifact_prefix="out-fuzz/findings/$t/" "$corpus" $(seeds "$t") >"out-fuzz/$t.log" 2>&1
}

status=0
pids=()
names=()
for t in "${targets[@]}"; do
  [ -x "out-fuzz/fuzz_$t" ] || { echo "fuzz: no target '$t' (fmt, build, v2, json, page, play, migrate, http, lsp, dap, pwhash, email, cachefiles, errwatch)" >&2; exit 1; }
  echo "fuzz: $t for ${seconds}s (log out-fuzz/$t.log)"
  run_one "$t" &
  pids+=($!)
  names+=("$t")
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
done
for i in "${!pids[@]}"; do
  t=${names[$i]}
  if wait "${pids[$i]}"; then
    result=ok
  else
    result="FINDING (see out-fuzz/$t.log and out-fuzz/findings/$t/)"
    status=1
  fi
  # the last progress line: "#<runs> ... exec/s: <n>" (fork mode: "exec/s <n>")
  last=$(grep -a '^#[0-9]' "out-fuzz/$t.log" | tail -1)
  runs=$(echo "$last" | grep -o '^#[0-9]*' | tr -d '#')
  speed=$(echo "$last" | grep -o 'exec/s:* [0-9]*' | grep -o '[0-9]*$')
  found=$(find "out-fuzz/findings/$t" -type f | wc -l)
  echo "fuzz: $t: ${runs:-?} runs, ${speed:-?} exec/s, $found inputs in out-fuzz/findings/$t: $result"
done
exit $status
