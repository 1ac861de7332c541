#!/usr/bin/env bash
# Builds this checkout's server (BUILD_DIR, default build) and that of commit
# 774f8ca (in a git worktree of its own, OLD_DIR, kept and reused from run to
# run), both Release, and runs bench/yaml_speed.cpp: the median time of
# "workflow_validate" on each large workflow, the old server's against this
# one's, both pinned to one CPU (CPU, default the last one). Fails when a
# text with a target takes this build more than that share of the old time.
# Usage: [BUILD_DIR=DIR] [OLD_DIR=DIR] [CPU=N] [JOBS=N] bench/yaml_speed.sh [ROUNDS] [--remove-old]
#   --remove-old removes the old commit's worktree and build after the run.
set -euo pipefail
cd "$(dirname "$0")/.."
old_commit=774f8ca
build=${BUILD_DIR:-build}
old_dir=${OLD_DIR:-${TMPDIR:-/tmp}/tolvern-yaml-speed-$old_commit}
cpu=${CPU:-$(($(nproc) - 1))}
rounds=5
remove_old=0
for arg in "$@"; do
  case $arg in
    --remove-old) remove_old=1 ;;
    *) rounds=$arg ;;
  esac
done

old_full=$(git rev-parse --verify --quiet "$old_commit^{commit}") || {
  echo "commit $old_commit is not in this repository" >&2
  exit 1
}
if [ ! -e "$old_dir" ]; then
  git worktree add --detach "$old_dir" "$old_full" >&2
elif [ "$(git -C "$old_dir" rev-parse HEAD 2>/dev/null)" != "$old_full" ]; then
  echo "$old_dir holds something other than $old_commit" >&2
  exit 1
fi
if [ "$remove_old" = 1 ]; then trap 'git worktree remove --force "$old_dir"' EXIT; fi

# A Release build of the server of checkout $1 in $2, with what that
# checkout's own setup installs.
release() {
  "$1/scripts/setup.sh" >&2
  if [ ! -f "$2/CMakeCache.txt" ]; then
    cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVERN_BUILD_TESTS=OFF >/dev/null
  fi
  if ! grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' "$2/CMakeCache.txt"; then
    echo "$2 is not a Release build (set BUILD_DIR to one)" >&2
    exit 1
  fi
  ninja -C "$2" -j"${JOBS:-4}" tolvern-orlan-mcp-server >&2
}
release "$old_dir" "$old_dir/build"
release . "$build"

server=cmd/tolvern-orlan-mcp-server/tolvern-orlan-mcp-server
bench/run.sh yaml_speed "$build/$server" "$old_dir/build/$server" "$cpu" "$rounds"
