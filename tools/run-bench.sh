#!/bin/sh
# Runs every benchmark in the build; each prints its own figures.
set -eu
build="$1"
status=0
for b in "$build"/bench/bench_*; do
    [ -x "$b" ] || continue
    echo "== $(basename "$b")"
    "$b" || status=1
done
exit $status
