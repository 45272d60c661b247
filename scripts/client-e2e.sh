#!/usr/bin/env bash
# Runs the client library against the real test host over WebSocket
# (client/e2e/testhost.e2e.js; the host is built by scripts/testhost.sh, or is
# the program ORV_TESTHOST names).
# Needs node with a global WebSocket: Node 22 has one, Node 20 behind
# --experimental-websocket. Without such a node, say so and succeed.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v node >/dev/null 2>&1; then
  echo "client-e2e.sh: node not found on PATH; client end-to-end test skipped"
  exit 0
fi

flags=()
if node -e "WebSocket" >/dev/null 2>&1; then
  :
elif node --experimental-websocket -e "WebSocket" >/dev/null 2>&1; then
  flags=(--experimental-websocket)
else
  echo "client-e2e.sh: node $(node --version) has no WebSocket; client end-to-end test skipped"
  exit 0
fi

exec node "${flags[@]}" client/e2e/testhost.e2e.js
