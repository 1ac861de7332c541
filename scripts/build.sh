#!/usr/bin/env bash
# Installs what is missing and builds the server into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVERN_BUILD_TESTS=OFF >/dev/null
ninja -C build tolvern-orlan-mcp-server >&2
