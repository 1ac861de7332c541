#!/usr/bin/env bash
# Builds and runs the workflow_list benchmark against a built server.
# Usage: bench/workflow_list.sh [SERVER_BINARY] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
server=${1:-${TOLVERN_SERVER_BINARY:-build/cmd/tolvern-orlan-mcp-server/tolvern-orlan-mcp-server}}
rounds=${2:-20}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
g++ -std=c++20 -O2 -I. -DTOLVERN_SERVER_BINARY="\"$server\"" \
  bench/workflow_list.cpp tests/e2e/harness.cpp lib/json/json.cpp lib/support/error.cpp lib/support/text.cpp \
  $(pkg-config --cflags --libs cpp-httplib) -lpthread -o "$out/workflow_list_bench"
TOLVERN_SERVER_BINARY="$server" "$out/workflow_list_bench" "$rounds"
