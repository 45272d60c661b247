#!/usr/bin/env bash
# Uses Parlon from outside, three ways, each checked with a real client:
#   1. installed into a temporary prefix, found with find_package(Parlon);
#   2. built inside the consumer with add_subdirectory, GoogleTest out of reach;
#   3. a small program compiled with pkg-config alone.
#   scripts/consumer-test.sh [build-dir to install from, default build-test] [cmake args...]
# With cmake arguments the build folder is configured with them first; with
# -DBUILD_SHARED_LIBS=OFF the installed and pkg-config programs use the static
# libraries, and the consumer must still serve the client script.
# JOBS or CMAKE_BUILD_PARALLEL_LEVEL sets the job count (default: every processor).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-test}
shift || true
jobs=${JOBS:-${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
consumer=$root/examples/consumer
# The consumer's own strict warnings are errors: Parlon's headers must not trip them.
strict=(-DCMAKE_CXX_FLAGS=-Werror)

echo "== consumer: install into $prefix"
if [[ ! -f $build/CMakeCache.txt || $# -gt 0 ]]; then
  cmake -S "$root" -B "$build" -G Ninja "$@" >/dev/null
fi
static=()
if grep -q '^BUILD_SHARED_LIBS:BOOL=OFF$' "$build/CMakeCache.txt"; then
  static=(-DBUILD_SHARED_LIBS=OFF)
  echo "== consumer: static libraries"
fi
cmake --build "$build" -j "$jobs"
cmake --install "$build" --prefix "$prefix" >/dev/null
# The installed headers are the API: no private header, none of the publisher's machinery.
internals=$(find "$prefix/include" \( -name '*_p.h' -o -path '*/publisher/*' \) -print)
if [[ -n $internals ]]; then
  echo "consumer-test.sh: installed headers that are no API:" $internals >&2
  exit 1
fi

echo "== consumer: find_package(Parlon)"
cmake -S "$consumer" -B "$work/installed" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" "${strict[@]}" >/dev/null
cmake --build "$work/installed" -j "$jobs"
timeout 120 python3 "$root/tests/smoke/consumer_smoke.py" "$work/installed/consumer"

if ((${#static[@]})); then
  # The in-tree targets carry the same link option as the installed ones, and a
  # second build of every library would double this run's time.
  echo "== consumer: add_subdirectory skipped with static libraries (the install above uses them)"
else
  echo "== consumer: add_subdirectory, without GoogleTest or Google Benchmark"
  # Parlon inside another project looks for neither; the switches make sure it
  # could not find them if it tried (and are otherwise unused, hence no warning).
  cmake -S "$consumer" -B "$work/subdirectory" -G Ninja -DPARLON_SOURCE_DIR="$root" "${strict[@]}" \
    --no-warn-unused-cli -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >/dev/null
  cmake --build "$work/subdirectory" -j "$jobs"
  timeout 120 python3 "$root/tests/smoke/consumer_smoke.py" "$work/subdirectory/consumer"
fi

echo "== consumer: pkg-config"
export PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name parlon.pc)")
libdir=$(pkg-config --variable=libdir parlon)
# shellcheck disable=SC2046
g++ -std=c++20 -Wall -Wextra -Wshadow -Wsign-conversion -Werror "$consumer/pkgconfig.cpp" \
  $(pkg-config --cflags --libs parlon-websocket) -Wl,-rpath,"$libdir" -o "$work/pkgconfig"
output=$(timeout 60 "$work/pkgconfig")
[[ $output == "init has type 3" ]] || { echo "consumer-test.sh: pkg-config program said: $output" >&2; exit 1; }
echo "consumer tests passed"
