#!/usr/bin/env bash
# Nanoseconds per sign-in attempt, per callback URL and per executor hand-over (a release
# build). A benchmark, run by hand; the tests never run it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ \
  -DQUILLMOOR_TESTS=OFF -DQUILLMOOR_BENCH=ON >/dev/null
cmake --build "$build" -j4 --target auth_bench >/dev/null
"$build/bench/auth_bench"
