#!/usr/bin/env bash
# Builds and runs the workflow_list benchmark against a built server.
# Usage: bench/workflow_list.sh [SERVER_BINARY] [ROUNDS]
exec "$(dirname "$0")/run.sh" workflow_list "${1:-}" "${2:-20}"
