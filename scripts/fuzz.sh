#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang and runs each for a while.
#   scripts/fuzz.sh [seconds per harness, default 60] [harness ...]
# The harnesses: json_fuzz, message_fuzz, operations_fuzz, frames_fuzz (all by default).
# FUZZ_ARGS adds libFuzzer options, e.g. FUZZ_ARGS="-fork=1 -ignore_crashes=1"
# to go on after a finding; findings are written to build-fuzz/artifacts/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
seconds=${1:-60}
jobs=${JOBS:-${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}}
shift || true
harnesses=("$@")
[ ${#harnesses[@]} -gt 0 ] || harnesses=(json_fuzz message_fuzz operations_fuzz frames_fuzz)

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORV_SANITIZE="address;undefined" -DORV_BUILD_FUZZERS=ON \
  -DORV_BUILD_TESTS=OFF -DORV_BUILD_BENCH=OFF -DORV_BUILD_EXAMPLES=OFF
cmake --build "$build" --target "${harnesses[@]}" -j "$jobs"

corpus=$build/corpus
mkdir -p "$corpus/json" "$corpus/message" "$corpus/operations" "$corpus/frames"
cp "$root"/tests/data/jsontestsuite/test_parsing/y_*.json "$corpus/json/"
printf '{"type":6,"object":"target","method":"add","args":[2,3],"id":1}' > "$corpus/message/add.json"
printf '{"type":9,"object":"target","property":1,"value":5}' > "$corpus/message/set.json"
printf '{"type":7,"object":"target","signal":4}' > "$corpus/message/connect.json"
# Frame records (see fuzz/frames_fuzz.cpp), read directly: an init and a call, a ping, fragments around a
# ping, a close.
printf '\x00\x81\x91{"type":3,"id":1}\x81\xbf{"type":6,"object":"target","method":"add","args":[2,3],"id":2}' > "$corpus/frames/calls"
printf '\x00\x89\x84ping\x01\x83{"t\x89\x80\x80\x8eype":3,"id":1}\x88\x82\x03\xe8' > "$corpus/frames/fragments"
printf '\x01\x81\xfe\x00\x11{"type":3,"id":7}' > "$corpus/frames/extended"
# The same over a socket (mode bit 2), against the whole server.
printf '\x04\x81\x91{"type":3,"id":1}\x81\xbf{"type":6,"object":"target","method":"add","args":[2,3],"id":2}' > "$corpus/frames/socket"

mkdir -p "$build/artifacts"
read -r -a extra <<< "${FUZZ_ARGS:-}"
extra+=(-artifact_prefix="$build/artifacts/")
for harness in "${harnesses[@]}"; do
  case $harness in
    json_fuzz) "$build/fuzz/json_fuzz" -max_total_time="$seconds" "${extra[@]}" "$corpus/json" ;;
    message_fuzz) "$build/fuzz/message_fuzz" -max_total_time="$seconds" -max_len=4096 "${extra[@]}" "$corpus/message" ;;
    # An input is a few dozen operations; its checks abort on a broken rule.
    operations_fuzz) "$build/fuzz/operations_fuzz" -max_total_time="$seconds" -max_len=512 "${extra[@]}" "$corpus/operations" ;;
    frames_fuzz) "$build/fuzz/frames_fuzz" -max_total_time="$seconds" -max_len=2048 "${extra[@]}" "$corpus/frames" ;;
    *) echo "unknown harness: $harness" >&2; exit 2 ;;
  esac
done
