#!/bin/bash
# The Debian package on a fresh machine: a minimal Debian root made by
# debootstrap, the package installed there by apt-get (which must find every
# library it needs from the package's dependencies alone), then the programs
# run inside it: --version, a simulated session, and the real agent on an
# Xvfb started inside the root; last the package is purged again. Prints
# "ok - …" or "not ok - …" per check.
#
#   deb_test.sh BUILD      (as root; BUILD/packages holds the one .deb)
#
# The bare debootstrap root and apt's downloads are kept in
# BUILD/package-test, so only the first run pays for them; every run installs
# into a fresh copy of that root.
set -euo pipefail
build="$(cd "$1" && pwd)"
# The Debian archive this machine installs from: the first enabled source
# for bookworm in its apt configuration (deb822 .sources files first, then
# one-line .list files); DEBIAN_MIRROR names another.
apt_mirror() {
    local f found=""
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        found="$(awk 'BEGIN { RS = ""; FS = "\n"; IGNORECASE = 1 }
             { types = uris = suites = ""; enabled = 1
               for (i = 1; i <= NF; i++) {
                   if ($i ~ /^Types:/) types = " " substr($i, 7) " "
                   else if ($i ~ /^URIs:/) uris = substr($i, 6)
                   else if ($i ~ /^Suites:/) suites = " " substr($i, 8) " "
                   else if ($i ~ /^Enabled:[ \t]*no/) enabled = 0
               }
               if (enabled && types ~ /[ \t]deb[ \t]/ && suites ~ /[ \t]bookworm[ \t]/) {
                   n = split(uris, u, /[ \t]+/)
                   for (k = 1; k <= n; k++) if (u[k] != "") { print u[k]; exit }
               } }' "$f")"
        [ -n "$found" ] && { echo "$found"; return 0; }
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        found="$(awk '$1 == "deb" { i = 2; if ($i ~ /^\[/) while ($i !~ /\]$/) i++; if ($i ~ /^\[/ || $i ~ /\]$/) i++
                                     if ($(i + 1) == "bookworm") { print $i; exit } }' "$f")"
        [ -n "$found" ] && { echo "$found"; return 0; }
    done
    return 0
}
mirror="${DEBIAN_MIRROR:-}"
[ -n "$mirror" ] || mirror="$(apt_mirror)"
# The physical path: the mount table names no symbolic links.
mkdir -p "$build/package-test"
work="$(cd "$build/package-test" && pwd -P)"
base="$work/bookworm"
root="$work/root"
archives="$work/archives"

passed=0
failed=0
check() { # NAME COMMAND…: runs the command, reports it by name (and never fails)
    local name="$1"; shift
    if "$@"; then
        echo "ok - $name"; passed=$((passed + 1))
    else
        echo "not ok - $name"; failed=$((failed + 1))
    fi
}

if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: the package test needs root (debootstrap, chroot, mount)"
    exit 0
fi
if [ -z "$mirror" ]; then
    echo "not ok - no Debian archive for bookworm in the apt sources; set DEBIAN_MIRROR"
    exit 1
fi
debs=("$build"/packages/deskhand_*.deb)
if [ "${#debs[@]}" -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    echo "not ok - exactly one package in $build/packages (make package first)"
    exit 1
fi
deb="${debs[0]}"
version="$(dpkg-deb -f "$deb" Version)"
upstream="${version%-*}"

# Mount points below $root, deepest first.
mounts_below() {
    awk -v r="$root" '$2 == r || index($2, r "/") == 1 { print $2 }' /proc/mounts | sort -r
}
xvfb=""
cleanup() {
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null || true
    local m
    for m in $(mounts_below); do umount "$m" 2>/dev/null || umount -l "$m"; done
    # apt's downloads go back to the cache for the next run.
    cp -n "$root"/var/cache/apt/archives/*.deb "$archives/" 2>/dev/null || true
    # Never remove a tree that still has something mounted in it.
    if [ -z "$(mounts_below)" ]; then rm -rf "$root"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
cleanup # what a killed run left behind

mkdir -p "$archives"
if [ ! -e "$base/.complete" ]; then
    rm -rf "$base.new"
    echo "debootstrap of a minimal bookworm root into $base (once)"
    debootstrap --variant=minbase bookworm "$base.new" "$mirror" >"$work/debootstrap.log" 2>&1 ||
        { tail -20 "$work/debootstrap.log"; echo "not ok - debootstrap"; exit 1; }
    rm -rf "$base" && mv "$base.new" "$base" && touch "$base/.complete"
fi

cp -a "$base" "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf"
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d" && chmod 755 "$root/usr/sbin/policy-rc.d"
mount -t proc proc "$root/proc"
# A /dev of its own (a tmpfs with the few nodes programs need), so nothing
# done inside can reach the machine's devices.
mount -t tmpfs -o mode=755,nosuid dev "$root/dev"
for node in null zero full random urandom tty; do cp -a "/dev/$node" "$root/dev/"; done
mkdir -m 1777 "$root/dev/shm"
ln -s /proc/self/fd "$root/dev/fd"
# The packages earlier runs downloaded are copied in rather than mounted:
# nothing of the machine's is mounted below $root but /proc and that tmpfs.
cp "$archives"/*.deb "$root/var/cache/apt/archives/" 2>/dev/null || true
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
apt_install() {
    in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$@" \
        >>"$work/apt.log" 2>&1
}

: >"$work/apt.log"
in_root apt-get update -q >>"$work/apt.log" 2>&1 || { tail -20 "$work/apt.log"; echo "not ok - apt-get update"; exit 1; }
cp "$deb" "$root/tmp/"
installed() {
    apt_install "./tmp/$(basename "$deb")" || { tail -30 "$work/apt.log"; return 1; }
    [ "$(in_root dpkg-query -W -f='${Status}' deskhand)" = "install ok installed" ]
}
check "apt-get installs $(basename "$deb") with its dependencies" installed

files_in_place() {
    local f
    for f in /usr/bin/deskhand /usr/bin/deskhand-sim /usr/bin/deskhand-mcp /usr/share/man/man1/deskhand.1.gz \
        /usr/share/man/man1/deskhand-sim.1.gz /usr/share/man/man1/deskhand-mcp.1.gz /usr/share/doc/deskhand/copyright \
        /usr/share/doc/deskhand/changelog.Debian.gz /usr/share/doc/deskhand/README.md \
        /usr/share/applications/deskhand-kwin.desktop /usr/share/applications/deskhand-mcp-kwin.desktop; do
        [ -e "$root$f" ] || { echo "missing: $f"; return 1; }
    done
}
check "programs, manual pages and documentation in place" files_in_place

version_line() {
    local out
    out="$(timeout 30 chroot "$root" env -i deskhand --version </dev/null)" || { echo "deskhand --version failed"; return 1; }
    echo "$out"
    grep -qF "$upstream" <<<"$out"
}
check "deskhand --version names $upstream" version_line

# JSON replies checked on the host; every read has a deadline.
expect() { # REPLIES PYTHON-ASSERTIONS (on r, the list of replies)
    python3 - "$1" "$2" <<'EOF'
import json, sys
lines = open(sys.argv[1]).read().splitlines()
r = [json.loads(l) for l in lines]
try:
    exec(sys.argv[2])
except AssertionError:
    print("replies were:", *lines, sep="\n  ")
    raise SystemExit(1)
EOF
}

sim_session() {
    cat >"$root/tmp/world.json" <<'EOF'
{"pointer": {"x": 10, "y": 20},
 "displays": [{"frame": {"x": 0, "y": 0, "width": 800, "height": 600}, "width": 800, "height": 600}]}
EOF
    printf '%s\n' '{"id":1,"op":"ping"}' '{"id":2,"op":"move","x":300,"y":-40}' '{"id":3,"op":"cursor"}' |
        timeout 30 chroot "$root" deskhand-sim --world /tmp/world.json --trace /tmp/trace.jsonl \
            >"$work/sim.out" || { echo "deskhand-sim failed"; return 1; }
    expect "$work/sim.out" '
assert [x["id"] for x in r] == [1, 2, 3]
assert r[0]["ok"] and r[0]["version"] == "1" and isinstance(r[0]["pid"], int)
assert r[1] == {"id": 2, "ok": True}
assert (r[2]["x"], r[2]["y"]) == (300, -40)' &&
        grep -q '"call":"CGEventPost".*"x":300.0.*"y":-40.0' "$root/tmp/trace.jsonl"
}
check "deskhand-sim: ping, a move and the cursor, the move in the trace" sim_session

no_display() {
    printf '%s\n' '{"id":"s","op":"status"}' | timeout 30 chroot "$root" env -i deskhand >"$work/nodisplay.out" &&
        expect "$work/nodisplay.out" 'assert r == [{"id": "s", "ok": True, "accessibility": False, "screen": False}]'
}
check "deskhand without a display: status false, false" no_display

peers_installed() { apt_install xvfb xdotool || { tail -30 "$work/apt.log"; return 1; }; }
check "apt-get installs xvfb and xdotool" peers_installed

# Xvfb inside the root picks a free display number itself and writes it to
# a pipe, so it never meets a server of the machine's.
start_xvfb() {
    local fifo="$root/tmp/displayfd" number=""
    mkfifo "$fifo"
    # chroot, env and sh each exec the next, so $! is the server itself.
    chroot "$root" env -i PATH=/usr/bin:/bin sh -c \
        'exec Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1280x1024x24 3>/tmp/displayfd' \
        >"$work/xvfb.log" 2>&1 &
    xvfb=$!
    # Bounded by a deadline: a server that never starts fails the read.
    read -r -t 30 number <"$fifo" || { echo "Xvfb did not start within 30 s"; cat "$work/xvfb.log"; return 1; }
    display=":$number"
    echo "Xvfb inside the root: display $display"
}
display=""
check "Xvfb starts inside the root" start_xvfb

x11_session() {
    [ -n "$display" ] || return 1
    printf '%s\n' '{"id":1,"op":"status"}' '{"id":2,"op":"move","x":321,"y":123}' '{"id":3,"op":"cursor"}' \
        '{"id":4,"op":"screenshot","max_width":640}' |
        timeout 60 chroot "$root" env -i DISPLAY="$display" deskhand >"$work/x11.out" ||
        { echo "deskhand failed"; return 1; }
    expect "$work/x11.out" '
import base64
assert [x["id"] for x in r] == [1, 2, 3, 4]
assert r[0] == {"id": 1, "ok": True, "accessibility": True, "screen": True}
assert r[1] == {"id": 2, "ok": True}
assert (r[2]["x"], r[2]["y"]) == (321, 123)
assert r[3]["ok"] and (r[3]["width"], r[3]["height"]) == (640, 512)
assert base64.b64decode(r[3]["jpeg"])[:2] == b"\xff\xd8"' || return 1
    # The server's own word on where the pointer is.
    local where
    where="$(in_root env DISPLAY="$display" xdotool getmouselocation)"
    [ "${where% screen:*}" = "x:321 y:123" ] || { echo "xdotool sees the pointer at: $where"; return 1; }
}
check "deskhand on that Xvfb: status, a move (xdotool witnesses it), the cursor, a screenshot" x11_session

purged() {
    in_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q deskhand >>"$work/apt.log" 2>&1 || return 1
    local left
    left="$(cd "$root" && find usr -name 'deskhand*' | sort)"
    [ -z "$left" ] || { echo "left behind:"; echo "$left"; return 1; }
}
check "apt-get purge deskhand leaves none of its files" purged

echo "package: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
