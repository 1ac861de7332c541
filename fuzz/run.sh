#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer and runs each for a while.
# Usage: fuzz/run.sh [seconds-per-target]
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DTOLVERN_BUILD_FUZZERS=ON -DTOLVERN_BUILD_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined" >/dev/null
for target in json mcp workflow; do
  ninja -C build-fuzz "${target}_fuzzer"
  mkdir -p "build-fuzz/corpus/$target"
  cp -n "fuzz/corpus/$target"/* "build-fuzz/corpus/$target/" 2>/dev/null || true
  "./build-fuzz/fuzz/${target}_fuzzer" -max_total_time="$secs" -max_len=4096 "build-fuzz/corpus/$target"
done
