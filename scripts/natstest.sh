#!/usr/bin/env bash
# Runs the NATS tests (tests/nats/*.test.js): each starts its own cluster of
# nats-server processes on loopback ports and the build's test host, and
# stops them when done.
#   scripts/natstest.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)

if [[ ! -x $build/examples/testhost/orvparlon-testhost ]]; then
  echo "natstest.sh: $build has no test host (built without examples); NATS tests skipped"
  exit 0
fi
command -v nats-server >/dev/null || { echo "natstest.sh: nats-server not found: run scripts/setup.sh" >&2; exit 1; }
command -v node >/dev/null || { echo "natstest.sh: node not found on PATH" >&2; exit 1; }
[[ -d $root/node_modules/nats.ws ]] || { echo "natstest.sh: nats.ws missing: run scripts/setup.sh" >&2; exit 1; }

ORV_BUILD_DIR=$build timeout --kill-after=10 300 node --test --test-timeout=180000 "$root"/tests/nats/*.test.js
