#!/bin/sh
# Builds the fuzzers with clang and runs them side by side for SECONDS each
# (0: until stopped): the request fuzzer (JSON lines) and the MCP fuzzer.
# New inputs collect in BUILD/corpus and BUILD/mcp_corpus; the seeds in the
# tree stay as they are. A crash, hang or failed check leaves its input in
# BUILD/ (request-… or mcp-…).
#   tools/run-fuzz.sh BUILD [SECONDS]
set -eu
build="$1"
seconds="${2:-0}"
jobs="$(nproc)"
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DDESKHAND_FUZZ=ON -DDESKHAND_SANITIZE=ON -DDESKHAND_X11=OFF -DDESKHAND_TESTS=OFF \
    -DDESKHAND_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target fuzz_requests fuzz_mcp >/dev/null
mkdir -p "$build/corpus" "$build/mcp_corpus"
fuzz="$(pwd)/tests/fuzz"
cd "$build"
# fuzz NAME TARGET CORPUS SEEDS DICT: one fuzzer, its log in NAME.log.
fuzz() {
    "./tests/fuzz/$2" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -dict="$5" -print_final_stats=1 -artifact_prefix="./$1-" "$3" "$4" 2>"$1.log"
}
fuzz request fuzz_requests corpus "$fuzz/corpus" "$fuzz/requests.dict" &
requests=$!
fuzz mcp fuzz_mcp mcp_corpus "$fuzz/mcp_corpus" "$fuzz/mcp.dict" &
mcp=$!
status=0
for name in request mcp; do
    if [ "$name" = request ]; then pid=$requests; else pid=$mcp; fi
    if wait "$pid"; then
        echo "$name fuzzer:"
        grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added|stat::peak_rss_mb)' "$name.log"
    else
        echo "$name fuzzer failed:"
        tail -n 60 "$name.log"
        status=1
    fi
done
exit "$status"
