#!/usr/bin/env bash
# Installs what quib needs on a fresh Debian machine, then configures and
# builds.   scripts/bootstrap.sh [normal|asan|fuzz]
set -euo pipefail
cd "$(dirname "$0")/.."

flavour=${1:-normal}
target=()

# Debian packages: the toolchain to build quib, the test tools, and the real
# external tools quib drives (cc, the WASI clang, gdb, sqlite3, node, the
# headless chromium the browser tests open pages in).
packages=(cmake ninja-build g++ gcc make python3 libgtest-dev libgmock-dev libbenchmark-dev
          clang lld wasi-libc libclang-rt-14-dev-wasm32 libclang-rt-14-dev nodejs gdb sqlite3 libsqlite3-dev
          valgrind nlohmann-json3-dev curl tar chromium postgresql-15 libpq-dev
          libcivetweb-dev libcurl4-openssl-dev libsodium-dev wrk)
# A nodejs build that bundles npm conflicts with Debian's npm package.
command -v npm >/dev/null 2>&1 || packages+=(npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "bootstrap: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-upgrade "${missing[@]}" >/dev/null
fi

# npm packages the tests drive (pinned in package.json / package-lock.json),
# installed locally into node_modules/ and only again when the lock changes.
if [ -f package-lock.json ] && ! cmp -s package-lock.json node_modules/.package-lock.stamp 2>/dev/null; then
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

case "$flavour" in
  normal) dir=out; extra=() ;;
  asan) dir=out-asan; extra=(-DQUIB_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug) ;;
  # libFuzzer targets only (scripts/fuzz.sh); clang's libFuzzer is in libclang-rt-14-dev
  fuzz) dir=out-fuzz; extra=(-DQUIB_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++); target=(--target quib_fuzz) ;;
  *) echo "bootstrap: unknown flavour '$flavour' (normal, asan or fuzz)" >&2; exit 1 ;;
esac
if [ ! -f "$dir/build.ninja" ]; then
  cmake -G Ninja -S . -B "$dir" "${extra[@]}" >/dev/null
fi
cmake --build "$dir" "${target[@]}"
