#!/bin/sh
# Installs the pinned MCP client packages (package-lock.json) into DIR with
# npm ci, unless DIR already holds exactly that lockfile's install.
set -eu
src="$(cd "$(dirname "$0")" && pwd)"
dir="$1"
command -v npm >/dev/null || { echo "npm is missing: make deps installs it" >&2; exit 1; }
mkdir -p "$dir"
if [ -f "$dir/installed.lock" ] && cmp -s "$src/package-lock.json" "$dir/installed.lock" &&
    cmp -s "$src/package.json" "$dir/package.json"; then
    exit 0
fi
cp "$src/package.json" "$src/package-lock.json" "$dir/"
rm -f "$dir/installed.lock"
(cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
cp "$src/package-lock.json" "$dir/installed.lock"
