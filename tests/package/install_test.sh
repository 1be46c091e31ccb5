#!/bin/bash
# make install and make uninstall, into a scratch DESTDIR: exactly the
# expected files under the prefix given, manual pages that groff renders and
# mandoc checks without a warning and mandb can index, programs that run
# from there, and an uninstall that takes away exactly what the install put
# there.
#   install_test.sh SOURCE BUILD
set -euo pipefail
src="$(cd "$1" && pwd)"
build="$(cd "$2" && pwd)"
scratch="$(mktemp -d)"
manifest="$build/install_manifest.txt"
# The test's installs write the build's manifest; a real install's must
# survive it, or `make uninstall` would forget what it installed.
[ -e "$manifest" ] && cp -p "$manifest" "$scratch/manifest.saved"
cleanup() {
    if [ -e "$scratch/manifest.saved" ]; then cp -p "$scratch/manifest.saved" "$manifest"; else rm -f "$manifest"; fi
    rm -rf "$scratch"
}
trap cleanup EXIT

passed=0
failed=0
check() { # NAME COMMAND…
    local name="$1"; shift
    if "$@"; then
        echo "ok - $name"; passed=$((passed + 1))
    else
        echo "not ok - $name"; failed=$((failed + 1))
    fi
}
install_to() { # DESTDIR PREFIX
    DESTDIR="$1" cmake --install "$build" --prefix "$2" >"$scratch/install.log"
}
files_under() { (cd "$1" && find . \( -type f -o -type l \) | sort); }

programs=(deskhand-sim)
[ -x "$build/deskhand" ] && programs+=(deskhand)
[ -x "$build/deskhand-mcp" ] && programs+=(deskhand-mcp)
expected() {
    local p m
    for p in "${programs[@]}"; do echo "./$1/bin/$p"; done
    for m in "$src"/man/*.1; do echo "./$1/share/man/man1/$(basename "$m").gz"; done
    echo "./$1/share/doc/deskhand/README.md"
    echo "./$1/share/doc/deskhand/copyright"
    # The desktop files that make KWin grant each agent its interfaces.
    if grep -q '^DESKHAND_WAYLAND:BOOL=ON' "$build/CMakeCache.txt"; then
        for p in "${programs[@]}"; do [ "$p" = deskhand-sim ] || echo "./$1/share/applications/$p-kwin.desktop"; done
    fi
    if [ -d "$build/platform/gnome" ]; then
        echo "./$1/share/gnome-shell/extensions/deskhand@deskhand.dev/extension.js"
        echo "./$1/share/gnome-shell/extensions/deskhand@deskhand.dev/metadata.json"
    fi
}

dest="$scratch/dest"
installed_under_usr() {
    install_to "$dest" /usr && diff <(expected usr | sort) <(files_under "$dest")
}
check "install under /usr: exactly the programs, manual pages, README and copyright" installed_under_usr

pages_render() {
    local page out
    for page in "$dest"/usr/share/man/man1/*.1.gz; do
        # --warnings has groff report every problem it meets on standard error.
        out="$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)"
        [ -z "$out" ] || { echo "$page: $out"; return 1; }
        out="$(mandoc -Tlint -W warning "$page" 2>&1)" || { echo "$out"; return 1; }
        # mandb reads the NAME section to index the page.
        lexgrog "$page" | grep -q ': "deskhand[-a-z]* - ' || { lexgrog "$page"; return 1; }
    done
}
check "manual pages: no warning from groff or mandoc, and a NAME mandb reads" pages_render

sim_runs() {
    echo '{}' >"$scratch/world.json"
    printf '%s\n' '{"id":7,"op":"ping"}' | timeout 30 "$dest/usr/bin/deskhand-sim" --world "$scratch/world.json" |
        grep -q '^{"id":7,"ok":true'
}
check "the installed deskhand-sim answers" sim_runs

uninstall_all() {
    touch "$dest/usr/bin/someone-elses-program"
    DESTDIR="$dest" cmake --build "$build" --target uninstall >"$scratch/uninstall.log" &&
        [ "$(files_under "$dest")" = "./usr/bin/someone-elses-program" ] &&
        [ ! -e "$dest/usr/share/doc/deskhand" ] && [ -d "$dest/usr/share/man/man1" ] &&
        [ ! -e "$dest/usr/share/gnome-shell/extensions/deskhand@deskhand.dev" ]
}
check "uninstall removes every installed file and the doc folder, nothing else" uninstall_all

other="$scratch/other"
prefix_honoured() {
    install_to "$other" /opt/deskhand &&
        [ -x "$other/opt/deskhand/bin/deskhand-sim" ] &&
        [ -e "$other/opt/deskhand/share/man/man1/deskhand.1.gz" ] &&
        [ "$(find "$other" -path "$other/opt/deskhand" -prune -o -type f -print)" = "" ]
}
check "another prefix: everything goes under it" prefix_honoured

echo "install: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
