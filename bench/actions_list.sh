#!/usr/bin/env bash
# Builds and runs the actions_list benchmark against a built server.
# Usage: bench/actions_list.sh [SERVER_BINARY] [CALLS]
exec "$(dirname "$0")/run.sh" actions_list "${1:-}" "${2:-200}"
