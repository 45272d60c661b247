#!/usr/bin/env bash
# Builds the test host (and only what it needs) into build/ and runs it.
#   scripts/testhost.sh [--host ADDR] [--port N]
# The host's first line on standard output is "listening on ws://ADDR:PORT/".
# JOBS or CMAKE_BUILD_PARALLEL_LEVEL sets the job count (default: every processor).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
jobs=${JOBS:-${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}}

# Build output goes to standard error: standard output belongs to the host.
{
  # The host needs no more than the C++ toolchain: go on if some other
  # package cannot be installed, and let the build tell what is missing.
  bash "$root/scripts/setup.sh" || echo "testhost.sh: setup did not complete; building with what is installed"
  cmake -S "$root" -B "$build" -G Ninja
  cmake --build "$build" --target orvparlon-testhost -j "$jobs"
} 1>&2

exec "$build/examples/testhost/orvparlon-testhost" "$@"
