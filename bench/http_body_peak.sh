#!/usr/bin/env bash
# Builds and runs bench/http_body_peak.cpp: the buffer capacity and the peak
# of the heap in use while the HTTP client reads one reply body without a
# Content-Length, for bodies near the 64 MiB limit.
# Usage: bench/http_body_peak.sh [MiB ...]
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
g++ -std=c++20 -O2 -I. bench/http_body_peak.cpp lib/http/http.cpp $(ls lib/support/*.cpp | grep -v _test) \
  $(pkg-config --cflags --libs libcurl libsodium) -lpthread -o "$out/http_body_peak"
"$out/http_body_peak" "$@"
