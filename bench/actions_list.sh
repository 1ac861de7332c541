#!/usr/bin/env bash
# Builds and runs the actions_list benchmark against a built server.
# Usage: bench/actions_list.sh [SERVER_BINARY] [CALLS]
set -euo pipefail
cd "$(dirname "$0")/.."
server=${1:-${TOLVERN_SERVER_BINARY:-build/cmd/tolvern-orlan-mcp-server/tolvern-orlan-mcp-server}}
calls=${2:-200}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
g++ -std=c++20 -O2 -I. -DTOLVERN_SERVER_BINARY="\"$server\"" \
  bench/actions_list.cpp tests/e2e/harness.cpp lib/json/json.cpp lib/support/error.cpp \
  lib/support/{utf8,strings,quote,float,duration,url,redact}.cpp \
  $(pkg-config --cflags --libs cpp-httplib) -lpthread -o "$out/actions_list_bench"
TOLVERN_SERVER_BINARY="$server" "$out/actions_list_bench" "$calls"
