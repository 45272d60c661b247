#!/usr/bin/env bash
# Runs the client library's tests (Node's built-in runner, no packages).
# Without node on PATH there is nothing to run: say so and succeed.
set -euo pipefail

if ! command -v node >/dev/null 2>&1; then
  echo "clienttest.sh: node not found on PATH; client tests skipped"
  exit 0
fi
cd "$(dirname "$0")/.."
exec node --test client/test/
