#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
# Usage: scripts/setup.sh [--tests | --fuzz]   (--tests adds what the test
# suites need; --fuzz adds clang and its sanitizer and libFuzzer runtimes)
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config libcurl4-openssl-dev libre2-dev zlib1g-dev libyaml-dev libsodium-dev)
if [[ "${1:-}" == "--tests" ]]; then
  packages+=(googletest libgtest-dev libgmock-dev libcpp-httplib-dev libssl-dev libbrotli-dev python3)
  # The MCP SDK client test needs Node.js and npm; keep a Node that is already there.
  command -v node >/dev/null 2>&1 || packages+=(nodejs)
  command -v npm >/dev/null 2>&1 || packages+=(npm)
elif [[ "${1:-}" == "--fuzz" ]]; then
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi
