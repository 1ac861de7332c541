#!/usr/bin/env bash
# Builds everything with a sanitizer into its own folder and runs every test
# under it: asan (AddressSanitizer with leak checks and UndefinedBehavior-
# Sanitizer) into build-asan/, tsan (ThreadSanitizer) into build-tsan/.
# Usage: scripts/sanitize.sh asan|tsan [ctest arguments...]   (JOBS=n limits
# the build and the test run; default: the number of processors)
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-}
shift || true
case "$kind" in
  asan) flags="-fsanitize=address,undefined -fno-omit-frame-pointer" ;;
  tsan) flags="-fsanitize=thread" ;;
  *)
    echo "usage: $0 asan|tsan [ctest arguments...]" >&2
    exit 2
    ;;
esac
jobs=${JOBS:-$(nproc)}
here=$PWD
scripts/setup.sh --tests
cmake -S . -B "build-$kind" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVERN_BUILD_TESTS=ON \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
ninja -C "build-$kind" -j"$jobs"

# Options given by the caller come last and win. Every finding fails its
# test: the end-to-end tests pass these on to the server they start.
export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$here/scripts/tsan.supp${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
cd "build-$kind"
ctest --output-on-failure -j"$jobs" --timeout 1200 "$@"
