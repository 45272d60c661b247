#!/usr/bin/env bash
# Runs the browser tests (tests/browser/) in headless Chromium against the
# demo host and the test host of a build, and the checks of the hosts'
# command-line arguments beside them.
#   scripts/browsertest.sh [build-dir] [--update-screenshots]
# Screenshots go to build-dir/screenshots; --update-screenshots writes them
# to docs/ instead, where the README shows them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
screenshots=
for argument in "$@"; do
  case $argument in
    --update-screenshots) screenshots=$root/docs ;;
    *) build=$(cd "$argument" && pwd) ;;
  esac
done
screenshots=${screenshots:-$build/screenshots}

if [[ ! -x $build/examples/demo/orvparlon-demo || ! -x $build/examples/testhost/orvparlon-testhost ]]; then
  echo "browsertest.sh: $build has no demo and test host (built without examples); browser tests skipped"
  exit 0
fi
command -v node >/dev/null || { echo "browsertest.sh: node not found on PATH" >&2; exit 1; }
[[ -d $root/node_modules/playwright-core ]] || { echo "browsertest.sh: playwright-core missing: run scripts/setup.sh" >&2; exit 1; }

# node's own deadline per test file; each test and wait has a shorter one.
ORV_BUILD_DIR=$build ORV_SCREENSHOT_DIR=$screenshots \
  timeout --kill-after=10 300 node --test --test-timeout=240000 "$root/tests/browser/"
