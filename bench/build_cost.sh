#!/usr/bin/env bash
# The cost of a clean Debug build of everything (tests included), without
# ccache: total CPU (user+sys of ninja and its children), wall time, and each
# compile's peak memory and CPU, from a compiler launcher that logs them.
# Usage: bench/build_cost.sh [SOURCE_DIR] [BUILD_DIR] [JOBS] [TOP]
#   SOURCE_DIR  the checkout to build (default: this one)
#   BUILD_DIR   made afresh (default: a temporary directory, removed after)
# Compare two checkouts in the same period; the machine's load changes wall
# time much more than CPU time.
set -euo pipefail
src=$(cd "${1:-$(dirname "$0")/..}" && pwd)
dir=${2:-}
jobs=${3:-3}
top=${4:-15}
keep=1
if [ -z "$dir" ]; then
  dir=$(mktemp -d /tmp/build-cost.XXXXXX)
  keep=0
fi
rm -rf "$dir"
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
log=$dir/compiles.log
launcher=$dir/measure.sh
cat > "$launcher" <<LAUNCH
#!/usr/bin/env bash
exec /usr/bin/time -f '%M KB %U+%S s %C' -a -o '$log' "\$@"
LAUNCH
chmod +x "$launcher"
: > "$log"

unset CMAKE_CXX_COMPILER_LAUNCHER CMAKE_C_COMPILER_LAUNCHER
cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOLVERN_BUILD_TESTS=ON \
  -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" >/dev/null
/usr/bin/time -f '%e %U %S' -o "$dir/total.txt" ninja -C "$dir" -j"$jobs" >"$dir/ninja.log"
read -r wall user sys < "$dir/total.txt"

echo "source: $src ($(git -C "$src" rev-parse --short HEAD 2>/dev/null || echo '?'))"
awk -v w="$wall" -v u="$user" -v s="$sys" 'BEGIN { printf "total CPU (user+sys): %.0f s   wall: %.0f s\n", u + s, w }'
# Log lines: "<rss> KB <user>+<sys> s <command...>"; the source follows -c.
awk '{ split($3, t, "+"); cpu = t[1] + t[2]; f = "?";
       for (i = 5; i <= NF; i++) if ($i == "-c") f = $(i + 1);
       sub(".*/(lib|tests|cmd|bench|fuzz)/", "&", f); n++; sum += cpu;
       if ($1 > max) { max = $1; maxf = f }
       print cpu, $1, f > "/dev/stderr" }
     END { printf "compiles: %d, their CPU: %.0f s; largest RSS: %.0f MB (%s)\n", n, sum, max / 1024, maxf }' \
  "$log" 2> "$dir/compiles.txt"
echo "top compiles by CPU (s, MB):"
sort -rn "$dir/compiles.txt" | head -n "$top" | awk '{ printf "  %6.1f s %6.0f MB  %s\n", $1, $2 / 1024, $3 }'
echo "top compiles by RSS (MB, s):"
sort -k2,2rn "$dir/compiles.txt" | head -n 5 | awk '{ printf "  %6.0f MB %6.1f s  %s\n", $2 / 1024, $1, $3 }'
if [ "$keep" = 0 ]; then rm -rf "$dir"; fi
