#!/usr/bin/env bash
# Builds and runs the large-reply benchmark against a built server (with
# bench/run.sh), then compares the tool's answers with the saved ones
# (bench/data/*.gz).
# Usage: bench/large_reply.sh [SERVER_BINARY] [RUNS] [--save]
#   --save writes the answers as the new fixtures (once, from a known-good build).
set -euo pipefail
cd "$(dirname "$0")/.."
server=${1:-${TOLVERN_SERVER_BINARY:-build/cmd/tolvern-orlan-mcp-server/tolvern-orlan-mcp-server}}
runs=${2:-9}
save=${3:-}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
status=0
bench/run.sh large_reply "$server" "$out" "$runs" || status=$?
for n in 5000 20000; do
  fixture=bench/data/large_reply_answer_$n.txt.gz
  if [ "$save" = "--save" ]; then
    gzip -9 -n -c "$out/answer_$n.txt" > "$fixture"
    echo "answer for $n manifests saved as $fixture"
  elif zcat "$fixture" | cmp -s - "$out/answer_$n.txt"; then
    echo "answer for $n manifests equals the fixture: yes"
  else
    echo "answer for $n manifests equals the fixture: NO"
    status=1
  fi
done
exit $status
