#!/bin/sh
# Every test: unit tests on the simulated desktop, the executables through
# pipes, and the X11 end-to-end tests, each on private X servers it starts.
set -eu
build="$1"
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 600
