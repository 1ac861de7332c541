#!/usr/bin/env bash
# Builds bench/yaml_memory.cpp in a build tree (BUILD_DIR, default build) and
# runs it: per YAML text, the reader's real heap peak against the memory its
# accounting charges.
# Usage: [BUILD_DIR=DIR] [JOBS=N] bench/yaml_memory.sh [--list] [ROW ...]
#   JOBS: rows read at once (default: as many as there are cores).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake --build "$build" --target yaml_memory >&2
exec "$build/bench/yaml_memory" "$@"
