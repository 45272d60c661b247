#!/usr/bin/env bash
# Runs the load and churn tool (tools/soak) against the test host for a while
# and fails on any wrong or lost answer, or on host RSS that keeps growing.
#   scripts/soak.sh [seconds, default 60] [more orvparlon-soak arguments...]
# Builds what it needs into build/ first; JOBS or CMAKE_BUILD_PARALLEL_LEVEL sets the job count.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
seconds=${1:-60}
jobs=${JOBS:-${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}}
shift || true

cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target orvparlon-testhost orvparlon-soak -j "$jobs" >/dev/null

out=$(mktemp)
"$build/examples/testhost/orvparlon-testhost" --port 0 >"$out" &
host=$!
trap 'kill "$host" 2>/dev/null || true; rm -f "$out"' EXIT

# The host's first line names its port; give it ten seconds.
port=
for _ in $(seq 100); do
  port=$(sed -n 's|^listening on ws://127.0.0.1:\([0-9]*\)/$|\1|p' "$out")
  [[ -n $port ]] && break
  kill -0 "$host" 2>/dev/null || { echo "soak.sh: the test host exited"; exit 1; }
  sleep 0.1
done
[[ -n $port ]] || { echo "soak.sh: the test host did not report its port"; exit 1; }

# Every loop of the tool is bounded; this bounds the whole run once more.
timeout $((seconds + 60)) "$build/tools/soak/orvparlon-soak" --port "$port" --seconds "$seconds" \
  --host-pid "$host" --check "$@"
