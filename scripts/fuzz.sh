#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang and runs each for a while.
#   scripts/fuzz.sh [seconds per harness, default 60]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
seconds=${1:-60}
jobs=${JOBS:-${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORV_SANITIZE="address;undefined" -DORV_BUILD_FUZZERS=ON \
  -DORV_BUILD_TESTS=OFF -DORV_BUILD_BENCH=OFF -DORV_BUILD_EXAMPLES=OFF
cmake --build "$build" --target json_fuzz message_fuzz -j "$jobs"

corpus=$build/corpus
mkdir -p "$corpus/json" "$corpus/message"
cp "$root"/tests/data/jsontestsuite/test_parsing/y_*.json "$corpus/json/"
printf '{"type":6,"object":"target","method":"add","args":[2,3],"id":1}' > "$corpus/message/add.json"
printf '{"type":9,"object":"target","property":1,"value":5}' > "$corpus/message/set.json"
printf '{"type":7,"object":"target","signal":4}' > "$corpus/message/connect.json"

"$build/fuzz/json_fuzz" -max_total_time="$seconds" "$corpus/json"
"$build/fuzz/message_fuzz" -max_total_time="$seconds" -max_len=4096 "$corpus/message"
