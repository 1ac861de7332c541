#!/usr/bin/env bash
# Builds bench/NAME.cpp with the e2e harness and the test support, and runs it
# against a built server.
# Usage: bench/run.sh NAME [SERVER_BINARY] [ARGS...]
set -euo pipefail
cd "$(dirname "$0")/.."
name=$1
server=${2:-${TOLVERN_SERVER_BINARY:-build/cmd/tolvern-orlan-mcp-server/tolvern-orlan-mcp-server}}
shift $(( $# < 2 ? $# : 2 ))
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
g++ -std=c++20 -O2 -I. -DTOLVERN_SERVER_BINARY="\"$server\"" \
  "bench/$name.cpp" tests/e2e/harness.cpp tests/support/*.cpp lib/json/json.cpp \
  $(ls lib/support/*.cpp | grep -v _test) \
  $(pkg-config --cflags --libs cpp-httplib libsodium) -lgtest -lpthread -o "$out/${name}_bench"
TOLVERN_SERVER_BINARY="$server" "$out/${name}_bench" "$@"
