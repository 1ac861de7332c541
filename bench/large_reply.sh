#!/usr/bin/env bash
# Builds and runs the large-reply benchmark against a built server (with
# bench/run.sh), then compares the tools' answers with the saved ones
# (bench/data/*.gz): Orlan's for 5,000 and 20,000 manifests, JORV's for
# 7,500 and 30,000 procedures.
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
for tag in 5000 20000 jorv_7500 jorv_30000; do
  fixture=bench/data/large_reply_answer_$tag.txt.gz
  case $tag in jorv_*) what="JORV answer for ${tag#jorv_} procedures" ;; *) what="answer for $tag manifests" ;; esac
  if [ "$save" = "--save" ]; then
    gzip -9 -n -c "$out/answer_$tag.txt" > "$fixture"
    echo "$what saved as $fixture"
  elif zcat "$fixture" | cmp -s - "$out/answer_$tag.txt"; then
    echo "$what equals the fixture: yes"
  else
    echo "$what equals the fixture: NO"
    status=1
  fi
done
exit $status
