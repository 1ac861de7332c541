#!/usr/bin/env bash
# Builds and runs the hash flooding benchmark against a built server: each
# input's answer time with keys that collide under std::hash against
# ordinary keys of the same count and length.
# Usage: bench/hash_flood.sh [SERVER_BINARY] [RUNS] [ROW ...]
exec "$(dirname "$0")/run.sh" hash_flood "$@"
