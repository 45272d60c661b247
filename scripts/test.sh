#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test.
#   scripts/test.sh [build-dir] [extra cmake arguments...]
# The build folder defaults to build-test/: its warnings-as-errors flags
# differ from the plain build/ of scripts/testhost.sh, and sharing one folder
# would rebuild everything at each switch. JOBS or CMAKE_BUILD_PARALLEL_LEVEL
# sets the job count (default: every processor).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-test}
shift || true

bash "$root/scripts/setup.sh"
jobs=${JOBS:-${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}}
cmake -S "$root" -B "$build" -G Ninja -DORV_WERROR=ON -DORV_CHECK_LAYERS=ON "$@"
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
# The client tests talk to this build's test host, when it has one.
if [[ -z ${ORV_TESTHOST:-} && -x $build/examples/testhost/orvparlon-testhost ]]; then
  export ORV_TESTHOST=$build/examples/testhost/orvparlon-testhost
fi
bash "$root/scripts/clienttest.sh"
bash "$root/scripts/natstest.sh" "$build"
bash "$root/scripts/browsertest.sh" "$build"
