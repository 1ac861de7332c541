#!/usr/bin/env bash
# Builds and runs the list memory benchmark against a built server: the peak
# memory and time of one tool call per row, whose API reply is one long list
# or a YAML text, the crafted texts' times against ordinary texts' of their
# size.
# Usage: bench/list_memory.sh [SERVER_BINARY] [--list] [ROW ...]
#   ROW selects the rows whose name holds it (default: every row).
exec "$(dirname "$0")/run.sh" list_memory "${1:-}" "${@:2}"
