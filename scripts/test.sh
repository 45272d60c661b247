#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test.
#   scripts/test.sh [build-dir] [extra cmake arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true

bash "$root/scripts/setup.sh"
jobs=$(nproc)
cmake -S "$root" -B "$build" -G Ninja -DORV_WERROR=ON -DORV_CHECK_LAYERS=ON "$@"
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
bash "$root/scripts/clienttest.sh"
bash "$root/scripts/browsertest.sh" "$build"
