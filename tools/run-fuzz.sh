#!/bin/sh
# Builds the request fuzzer with clang and runs it for SECONDS (0: until
# stopped). New inputs collect in BUILD/corpus; the seeds in the tree stay as
# they are. A crash, hang or failed check leaves its input in BUILD/.
#   tools/run-fuzz.sh BUILD [SECONDS]
set -eu
build="$1"
seconds="${2:-0}"
jobs="$(nproc)"
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DDESKHAND_FUZZ=ON -DDESKHAND_SANITIZE=ON -DDESKHAND_X11=OFF -DDESKHAND_TESTS=OFF \
    -DDESKHAND_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target fuzz_requests >/dev/null
mkdir -p "$build/corpus"
seeds="$(pwd)/tests/fuzz/corpus"
dict="$(pwd)/tests/fuzz/requests.dict"
cd "$build"
./tests/fuzz/fuzz_requests -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -dict="$dict" -print_final_stats=1 -artifact_prefix=./ corpus "$seeds" 2>fuzz.log || {
    tail -n 60 fuzz.log
    exit 1
}
grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added|stat::peak_rss_mb)' fuzz.log
