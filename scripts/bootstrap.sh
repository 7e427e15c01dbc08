#!/usr/bin/env bash
# Installs what quib needs on a fresh Debian machine, then configures and
# builds.   scripts/bootstrap.sh [run|normal|asan|fuzz]
#   run     quib alone, with what building it and running a program takes
#   normal  quib and every test, with the tools the tests drive (the default)
#   asan    the same under AddressSanitizer + UndefinedBehaviorSanitizer
#   fuzz    the libFuzzer targets (scripts/fuzz.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

flavour=${1:-normal}
say() { echo "bootstrap: $*" >&2; }

# Debian packages. Building quib and running a program natively needs only
# the first list; the tests also drive the real external tools (the WASI
# clang, gdb, sqlite3, PostgreSQL, node, headless chromium, wrk, ...).
build_packages=(cmake ninja-build g++ gcc make nlohmann-json3-dev)
test_packages=(python3 libgtest-dev libgmock-dev libbenchmark-dev
               clang lld wasi-libc libclang-rt-14-dev-wasm32 libclang-rt-14-dev nodejs gdb sqlite3 libsqlite3-dev
               valgrind curl tar chromium postgresql-15 libpq-dev
               libcivetweb-dev libcurl4-openssl-dev libsodium-dev libargon2-dev libicu-dev wrk)
packages=("${build_packages[@]}")
if [ "$flavour" != run ]; then
  packages+=("${test_packages[@]}")
  # A nodejs build that bundles npm conflicts with Debian's npm package.
  command -v npm >/dev/null 2>&1 || packages+=(npm)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  # apt-get needs root: as root it runs directly, otherwise through sudo.
  apt=(apt-get)
  if [ "$(id -u)" != 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
      apt=(sudo apt-get)
    else
      say "missing Debian packages: ${missing[*]}"
      say "apt-get needs root; run as root: apt-get install ${missing[*]}"
      exit 1
    fi
  fi
  say "installing ${#missing[@]} Debian package(s) with ${apt[*]} (a few minutes on a fresh machine): ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  say "apt-get update"
  "${apt[@]}" update -qq
  say "apt-get install"
  "${apt[@]}" install -y -qq --no-upgrade "${missing[@]}" >/dev/null
  say "Debian packages installed"
fi

if [ "$flavour" != run ]; then
  # npm packages the tests drive (pinned in package.json / package-lock.json),
  # installed locally into node_modules/ and only again when the lock changes.
  if [ -f package-lock.json ] && ! cmp -s package-lock.json node_modules/.package-lock.stamp 2>/dev/null; then
    say "npm ci: the test clients of package.json into node_modules/"
    npm ci --no-audit --no-fund --loglevel=error >/dev/null
    mkdir -p node_modules && cp package-lock.json node_modules/.package-lock.stamp
  fi

  # A WASI SDK root as the driver expects it: bin/clang plus share/wasi-sysroot.
  sdk=.tools/wasi-sdk
  if [ ! -x "$sdk/bin/clang" ]; then
    mkdir -p "$sdk/bin" "$sdk/share/wasi-sysroot/include" "$sdk/share/wasi-sysroot/lib"
    root=$(cd "$sdk" && pwd)
    cat > "$sdk/bin/clang" <<WRAP
#!/bin/sh
exec /usr/bin/clang --target=wasm32-wasi --sysroot="$root/share/wasi-sysroot" "\$@"
WRAP
    chmod +x "$sdk/bin/clang"
    ln -sfn /usr/include/wasm32-wasi "$sdk/share/wasi-sysroot/include/wasm32-wasi"
    ln -sfn /usr/lib/wasm32-wasi "$sdk/share/wasi-sysroot/lib/wasm32-wasi"
  fi
fi

target=()
tests=ON
case "$flavour" in
  run) dir=out; extra=(); target=(--target quib); tests=OFF ;;
  normal) dir=out; extra=() ;;
  asan) dir=out-asan; extra=(-DQUIB_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug) ;;
  # libFuzzer targets only (scripts/fuzz.sh); clang's libFuzzer is in libclang-rt-14-dev
  fuzz) dir=out-fuzz; extra=(-DQUIB_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++); target=(--target quib_fuzz) ;;
  *) say "unknown flavour '$flavour' (run, normal, asan or fuzz)"; exit 1 ;;
esac
if [ ! -f "$dir/build.ninja" ]; then
  say "configuring $dir/"
  # QUIB_DEBUG_INFO=0|1: less debug information, a quicker build (.ci/run)
  [ -z "${QUIB_DEBUG_INFO:-}" ] || extra+=(-DQUIB_DEBUG_INFO="$QUIB_DEBUG_INFO")
  cmake -G Ninja -S . -B "$dir" -DQUIB_TESTS=$tests "${extra[@]}" >/dev/null
elif [ "$tests" = ON ] && grep -q '^QUIB_TESTS:BOOL=OFF' "$dir/CMakeCache.txt" 2>/dev/null; then
  # A tree first configured by `make run` gains its tests now.
  say "configuring $dir/ with the tests"
  cmake -S . -B "$dir" -DQUIB_TESTS=ON >/dev/null
fi
say "building ${target[1]:-everything} in $dir/"
cmake --build "$dir" "${target[@]}"
