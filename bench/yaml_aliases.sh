#!/usr/bin/env bash
# Builds and runs the YAML alias benchmark against a built server: the peak
# memory of "workflow_validate" on texts whose aliases copy one long scalar.
# Usage: bench/yaml_aliases.sh [SERVER_BINARY] [CHARACTERS ...]
exec "$(dirname "$0")/run.sh" yaml_aliases "$@"
