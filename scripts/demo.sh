#!/usr/bin/env bash
# Builds the demo host (and only what it needs) into build/ and runs it.
#   scripts/demo.sh [--host ADDR] [--port N]
# The host's first line on standard output is "open http://ADDR:PORT/": the
# demo page; the inspector is at /inspector/ on the same port.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build

# Build output goes to standard error: standard output belongs to the host.
{
  # The demo needs no more than the C++ toolchain: go on if some other
  # package cannot be installed, and let the build tell what is missing.
  bash "$root/scripts/setup.sh" || echo "demo.sh: setup did not complete; building with what is installed"
  cmake -S "$root" -B "$build" -G Ninja
  cmake --build "$build" --target orvparlon-demo -j "$(nproc)"
} 1>&2

exec "$build/examples/demo/orvparlon-demo" "$@"
