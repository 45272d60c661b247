#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine, when it is missing
# (clang: the member names are checked with a second compiler, and CI builds with it;
# clang-format: the format check; doxygen: the reference; nats-server and
# libnats-dev: the NATS transport and its cluster tests).
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libboost1.74-dev zlib1g-dev libsimdjson-dev clang clang-format-14 doxygen libssl-dev openssl
          nats-server libnats-dev)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# The client library's tests run on Node.js; any node that has a test runner will do.
command -v node >/dev/null || missing+=(nodejs)
# The browser tests drive Debian's Chromium (playwright-core brings no browser).
command -v chromium >/dev/null || missing+=(chromium)

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq || true
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The tests' npm tools (browser driver, TypeScript, ws), pinned by the committed lock file.
root=$(cd "$(dirname "$0")/.." && pwd)
if command -v npm >/dev/null && { [[ ! -d $root/node_modules ]] || [[ $root/package-lock.json -nt $root/node_modules/.package-lock.json ]]; }; then
  (cd "$root" && npm ci --no-audit --no-fund --loglevel=error)
fi
