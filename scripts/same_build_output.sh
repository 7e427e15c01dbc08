#!/usr/bin/env bash
# Checks that two quib executables give the same Build output, byte for
# byte: for every program given (files, or folders searched for .quib and
# .qb files) `quib IR` (its output, messages, status and the IR file it
# writes) and `quib BUILD` (its C unit, messages and status; cc replaced on
# PATH by a command that does nothing) are run by both, in the program's own
# folder, and compared. With SYNTAX=--syntax=1 every program is read as
# conversational; otherwise each is read as its name says.
#   scripts/same_build_output.sh OLD_QUIB NEW_QUIB PATH...
# Prints each program that differs and exits 1 when any does.
set -uo pipefail
[ $# -ge 3 ] || { echo "usage: $0 OLD_QUIB NEW_QUIB PATH..." >&2; exit 2; }
abs() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
old=$(abs "$1") new=$(abs "$2")
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/nocc"
printf '#!/bin/sh\nexit 0\n' >"$work/nocc/cc"
chmod +x "$work/nocc/cc"

# One run of both commands by quib $1 on program $2, everything it gave into folder $3.
run() {
  local quib=$1 src=$2 into=$3 dir base stem
  dir=$(dirname "$src") base=$(basename "$src")
  stem=${base%.*}
  mkdir -p "$into"
  (cd "$dir" && PATH="$work/nocc:$PATH" timeout 60 "$quib" ${SYNTAX:-} IR "$base" >"$into/ir.out" 2>"$into/ir.err"
   echo $? >"$into/ir.rc"
   for f in "$stem".quib.ir.txt "$stem".qb.ir.txt; do [ -f "$f" ] && mv "$f" "$into/"; done
   PATH="$work/nocc:$PATH" timeout 60 "$quib" ${SYNTAX:-} BUILD "$base" -o "$work/exe" >"$into/build.out" 2>"$into/build.err"
   echo $? >"$into/build.rc"
   [ -f "$work/exe.quib.c" ] && mv "$work/exe.quib.c" "$into/c"
   rm -f "$work/exe")
  # The messages name the executable that ran.
  sed -i "s#$quib#QUIB#g" "$into"/*.err "$into"/*.out
}

files=()
for p in "$@"; do
  if [ -d "$p" ]; then
    while IFS= read -r f; do files+=("$f"); done < <(find "$p" -type f \( -name '*.quib' -o -name '*.qb' \) | sort)
  else
    files+=("$p")
  fi
done
differ=0
for f in "${files[@]}"; do
  rm -rf "$work/a" "$work/b"
  run "$old" "$f" "$work/a"
  run "$new" "$f" "$work/b"
  if ! diff -r "$work/a" "$work/b" >/dev/null; then
    echo "differs: $f"
    diff -r "$work/a" "$work/b" | head -5
    differ=1
  fi
done
echo "${#files[@]} program(s) compared: $([ $differ = 0 ] && echo same || echo DIFFERENT)"
exit $differ
