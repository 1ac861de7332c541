#!/usr/bin/env bash
# Installs what is missing, builds everything with its tests into build-test/
# and runs every test suite through CTest (unit, end-to-end, SDK client).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --tests
jobs=$(nproc)
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVERN_BUILD_TESTS=ON >/dev/null
ninja -C build-test -j"$jobs"
cd build-test
ctest --output-on-failure -j"$jobs" --timeout 600
