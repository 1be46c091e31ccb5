#!/bin/sh
# Runs a command inside a private virtual KWin: its own runtime directory,
# session bus, PipeWire and WirePlumber, and KWin's virtual outputs with
# Xwayland. Everything stops when the command ends.
#
#   tools/kwin-virtual.sh [--width W] [--height H] [--outputs N] [--scale S] [--grant EXE] -- CMD ...
#
# --grant EXE installs a desktop file that gives the executable EXE the
# privileged interfaces deskhand uses (fake input, window management,
# screenshots); KWin grants them only to an executable a desktop file names.
#
# NOTE: /usr/bin/kwin_wayland carries a file capability (cap_sys_resource)
# some machines refuse to exec; a copy without it runs everywhere, and it must
# keep the name kwin_wayland or KWin doesn't load its own Qt platform plugin.
set -eu
width=1920 height=1080 outputs=1 scale=1 grant=
while [ $# -gt 0 ]; do
    case "$1" in
    --width) width=$2; shift 2 ;;
    --height) height=$2; shift 2 ;;
    --outputs) outputs=$2; shift 2 ;;
    --scale) scale=$2; shift 2 ;;
    --grant) grant=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "usage: $0 [--width W] [--height H] [--outputs N] [--scale S] [--grant EXE] -- CMD ..." >&2; exit 2 ;;
    esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--width W] [--height H] [--outputs N] [--scale S] [--grant EXE] -- CMD ..." >&2; exit 2; }

dir=$(mktemp -d)
mkdir -m 0700 "$dir/runtime" "$dir/bin" "$dir/share" "$dir/share/applications"
cp /usr/bin/kwin_wayland "$dir/bin/kwin_wayland"
if [ -n "$grant" ]; then
    # The desktop file the agent is installed with, naming EXE.
    exe=$(readlink -f "$grant")
    sed -e "s|@KWIN_AGENT_PATH@|$exe|" -e "s|@KWIN_AGENT@|$(basename "$exe")|" \
        "$(dirname "$0")/../packaging/deskhand-kwin.desktop.in" >"$dir/share/applications/deskhand-kwin-virtual.desktop"
fi
export XDG_RUNTIME_DIR="$dir/runtime" HOME="$dir" XDG_DATA_DIRS="$dir/share:/usr/local/share:/usr/share"
export XDG_CONFIG_HOME="$dir/config" XDG_CURRENT_DESKTOP=KDE XDG_SESSION_TYPE=wayland KWIN_COMPOSE=O2
unset DISPLAY WAYLAND_DISPLAY
pids=
cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT INT TERM
dbus-daemon --session --fork --print-address=3 --print-pid=4 3>"$dir/bus" 4>"$dir/buspid"
DBUS_SESSION_BUS_ADDRESS=$(cat "$dir/bus"); export DBUS_SESSION_BUS_ADDRESS
pids=$(cat "$dir/buspid")
pipewire >/dev/null 2>&1 & pids="$! $pids"
wireplumber >/dev/null 2>&1 & pids="$! $pids"
"$dir/bin/kwin_wayland" --virtual --width "$width" --height "$height" --output-count "$outputs" --scale "$scale" \
    --socket kwin-virtual --xwayland --no-lockscreen "sh -c 'echo \$DISPLAY >$dir/display'" >"$dir/kwin.log" 2>&1 &
pids="$! $pids"
i=0
until [ -s "$dir/display" ]; do
    i=$((i + 1)); [ $i -lt 300 ] || { echo "KWin did not start:" >&2; cat "$dir/kwin.log" >&2; exit 1; }
    sleep 0.05
done
export WAYLAND_DISPLAY=kwin-virtual DISPLAY=$(cat "$dir/display")
echo "KWin on WAYLAND_DISPLAY=$WAYLAND_DISPLAY, Xwayland on DISPLAY=$DISPLAY (XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR), log $dir/kwin.log" >&2
"$@"
