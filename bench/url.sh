#!/usr/bin/env bash
# Nanoseconds per URL parse, ours beside Node's URL on the same inputs (a release build).
# A benchmark, run by hand; the tests never run it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ \
  -DQUILLMOOR_TESTS=OFF -DQUILLMOOR_BENCH=ON >/dev/null
cmake --build "$build" -j4 --target url_bench >/dev/null
node "$root/bench/url_bench.mjs" "$build/bench/url_bench" "$root/tests/url/data/urltestdata.json"
