#!/bin/sh
# Builds the Debian package in BUILD/packages and checks it with lintian:
# any error fails, warnings are shown.
#   make-package.sh BUILD
set -eu
build="$1"
rm -f "$build"/packages/deskhand_*.deb
mkdir -p "$build/packages"
cmake --build "$build" --target package -- --no-print-directory >"$build/packages/cpack.log" 2>&1 ||
    { cat "$build/packages/cpack.log"; exit 1; }
deb="$(ls "$build"/packages/deskhand_*.deb)"
echo "$deb"
# lintian only complains, when run as root, that it would rather not be.
status=0
lintian --fail-on error "$deb" >"$build/packages/lintian.txt" 2>&1 || status=$?
grep -v '^running with root privileges' "$build/packages/lintian.txt" || true
exit "$status"
