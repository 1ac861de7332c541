#!/usr/bin/env bash
# Runs the SDK client suite against the server binary given as the first
# argument: the test files named after it, or every *.test.mjs here. Installs
# the SDK into node_modules when it is missing.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
server="$(realpath "$1")"
shift
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "node or npm not found: SDK client suite skipped"
  exit 77
fi
if [ ! -f "$here/node_modules/@modelcontextprotocol/sdk/package.json" ]; then
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
fi
cd "$here"
if [ "$#" -eq 0 ]; then
  set -- ./*.test.mjs
fi
TOLVERN_SERVER_BINARY="$server" exec node --test "$@"
