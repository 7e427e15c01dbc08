# Sourced by benchmarks: sets `quib` to QUIB (a path) when given, else to a
# Release quib built in out-bench/ (configured there when missing), as an
# absolute path. Needs `root`, the checkout.
quib=${QUIB:-}
if [ -z "$quib" ]; then
  if [ ! -f "$root/out-bench/build.ninja" ]; then
    cmake -G Ninja -S "$root" -B "$root/out-bench" -DCMAKE_BUILD_TYPE=Release -DQUIB_BENCH=ON >/dev/null
  fi
  cmake --build "$root/out-bench" --target quib >/dev/null
  quib=$root/out-bench/quib
fi
quib=$(cd "$(dirname "$quib")" && pwd)/$(basename "$quib")
