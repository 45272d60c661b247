#!/usr/bin/env bash
# Runs the client library's tests with Node's built-in runner: the scripted
# channel and proxy tests, tsc --strict on the declarations (TypeScript from
# the root node_modules), the npm pack and offline install test, and the
# tests against the real test host (build/examples/testhost/orvparlon-testhost,
# or the path in ORV_TESTHOST; skipped, saying so, when it is not built).
# Without node on PATH there is nothing to run: say so and succeed.
set -euo pipefail

if ! command -v node >/dev/null 2>&1; then
  echo "clienttest.sh: node not found on PATH; client tests skipped"
  exit 0
fi
cd "$(dirname "$0")/.."
exec node --test client/test/
