#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer and runs each for a while.
# Usage: fuzz/run.sh [seconds-per-target]
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DTOLVERN_BUILD_FUZZERS=ON -DTOLVERN_BUILD_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined" >/dev/null
ninja -C build-fuzz json_fuzzer
mkdir -p build-fuzz/corpus/json
cp -n fuzz/corpus/json/* build-fuzz/corpus/json/ 2>/dev/null || true
./build-fuzz/fuzz/json_fuzzer -max_total_time="$secs" -max_len=4096 build-fuzz/corpus/json
