#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer (the code under test is
# instrumented too) and runs each for a while, then prints the coverage each
# reached. Usage: fuzz/run.sh [seconds-per-target]   (JOBS=n limits the build)
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
jobs=${JOBS:-$(nproc)}
scripts/setup.sh --fuzz
CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DTOLVERN_BUILD_FUZZERS=ON -DTOLVERN_BUILD_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# The longest input each target tries. Workflow texts need room for anchors
# whose long values many aliases copy; the others do with less.
max_len() {
  case $1 in
    workflow) echo 16384 ;;
    *) echo 4096 ;;
  esac
}
summary=()
failed=0
for target in json mcp workflow; do
  ninja -C build-fuzz -j"$jobs" "${target}_fuzzer"
  mkdir -p "build-fuzz/corpus/$target"
  cp -n "fuzz/corpus/$target"/* "build-fuzz/corpus/$target/" 2>/dev/null || true
  log="build-fuzz/${target}_fuzzer.log"
  status=0
  "./build-fuzz/fuzz/${target}_fuzzer" -max_total_time="$secs" -max_len="$(max_len "$target")" "build-fuzz/corpus/$target" \
    2>"$log" || status=$?
  # libFuzzer's status lines read "#N <event> cov: C ft: F ..."; the last one is where the run ended.
  cov=$(grep -E '^#[0-9]+.* cov: [0-9]+ ft: [0-9]+' "$log" | tail -n 1 | sed -E 's/.* cov: ([0-9]+) ft: ([0-9]+).*/cov \1, ft \2/' || true)
  line="$target: ${cov:-no coverage reported}"
  if ((status)); then
    tail -n 40 "$log" >&2
    line+=", failed with status $status (log: $log)"
    failed=1
  fi
  summary+=("$line")
done
echo "Coverage reached in ${secs}s per target:"
printf '  %s\n' "${summary[@]}"
exit "$failed"
