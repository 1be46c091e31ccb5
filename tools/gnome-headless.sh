#!/bin/bash
# Runs a command inside a private headless GNOME Shell, then stops everything.
#
#   tools/gnome-headless.sh [--monitor WxH[@SCALE]]… [--fractional] [--layout XKB] -- CMD ARGS…
#
# Private XDG_RUNTIME_DIR and HOME, a private session bus and a private system
# bus (gnome-shell needs one; never the machine's), PipeWire and WirePlumber on
# them, gnome-shell --headless with one virtual monitor per --monitor (default
# one 1920x1080) and Xwayland on its own display. The deskhand extension is
# installed and enabled when platform/gnome/extension/ exists. CMD runs with
# WAYLAND_DISPLAY, DISPLAY, DBUS_SESSION_BUS_ADDRESS, DBUS_SYSTEM_BUS_ADDRESS,
# XDG_RUNTIME_DIR, HOME and XDG_CURRENT_DESKTOP=GNOME set; its exit status is
# the script's.
#
# --fractional turns on mutter's scale-monitor-framebuffer: the layout in
# logical points and fractional scales (as on a desktop with fractional
# scaling); without it a scaled monitor is laid out in pixels and mutter
# offers whole scales only (1 and 2 for 1920x1080; with it 1, 1.25, 1.5,
# 1.74, 2 and 2.31). A scale mutter doesn't offer fails the start.
#
# --layout sets the keyboard's one input source (an XKB layout, "de" or
# "fr+azerty"; default us).
#
# SIGHUP restarts gnome-shell (a compositor restart on the same buses); the
# new shell's Xwayland display and its authority file are written to
# $XDG_RUNTIME_DIR/x-display, one a line.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
monitors=()
fractional=0
layout=""
while [ $# -gt 0 ]; do
    case "$1" in
        --monitor) monitors+=("$2"); shift 2 ;;
        --fractional) fractional=1; shift ;;
        --layout) layout="$2"; shift 2 ;;
        --) shift; break ;;
        *) echo "usage: $0 [--monitor WxH[@SCALE]]… [--fractional] [--layout XKB] -- CMD ARGS…" >&2; exit 2 ;;
    esac
done
[ $# -gt 0 ] || { echo "$0: no command" >&2; exit 2; }
[ ${#monitors[@]} -gt 0 ] || monitors=(1920x1080)

top="$(mktemp -d /tmp/deskhand-gnome.XXXXXX)"
chmod 755 "$top"
export XDG_RUNTIME_DIR="$top/runtime" HOME="$top/home"
mkdir -m 700 "$XDG_RUNTIME_DIR"
mkdir -p "$HOME" "$HOME/.config"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland XDG_SESSION_DESKTOP=gnome
export LANG="${LANG:-C.UTF-8}" NO_AT_BRIDGE=1 GSETTINGS_BACKEND=keyfile
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS DBUS_SYSTEM_BUS_ADDRESS SWAYSOCK || true
# DESKHAND_GNOME_LOG keeps the services' output where it names.
log="${DESKHAND_GNOME_LOG:-$top/log}"

# Every process started below is a descendant of this shell; all of them go
# at the end, whatever state they are in.
descendants() {
    local p self="${2:-$BASHPID}"
    for p in $(pgrep -P "$1" 2>/dev/null || true); do
        [ "$p" != "$self" ] || continue
        descendants "$p" "$self"
        echo "$p"
    done
}
gone() { ! kill -0 "$1" 2>/dev/null; }
no_descendants() { [ -z "$(descendants $$)" ]; }
shell_pid=""
stop_shell() {
    [ -n "$shell_pid" ] || return 0
    local kids
    kids="$(descendants "$shell_pid")"
    kill -TERM "$shell_pid" 2>/dev/null || true
    within 5 gone "$shell_pid" || true
    kill -KILL "$shell_pid" $kids 2>/dev/null || true
    wait "$shell_pid" 2>/dev/null || true
    shell_pid=""
}
cleanup() {
    local status=$?
    trap - EXIT INT TERM HUP
    stop_shell
    local all
    all="$(descendants $$)"
    [ -z "$all" ] || kill -TERM $all 2>/dev/null || true
    within 2 no_descendants || true
    all="$(descendants $$)"
    [ -z "$all" ] || kill -KILL $all 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$top"
    exit $status
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Runs CMD every 20 ms until it succeeds or LIMIT seconds of wall-clock
# time have gone by; CMD's last status.
within() {
    local end=$((SECONDS + $1 + 1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$end" ] || return 1
        sleep 0.02
    done
}

fail() {
    echo "gnome-headless: $*" >&2
    [ -f "$log" ] && tail -n 40 "$log" >&2
    exit 1
}

# The buses: a system bus of our own, then the session bus.
cat >"$top/system.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$top/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
  </policy>
</busconfig>
EOF
dbus-daemon --config-file="$top/system.conf" --nofork --nopidfile >>"$log" 2>&1 &
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$top/system_bus_socket"
dbus-daemon --session --nofork --nopidfile --address="unix:path=$XDG_RUNTIME_DIR/bus" >>"$log" 2>&1 &
export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
within 4 test -S "$top/system_bus_socket" -a -S "$XDG_RUNTIME_DIR/bus" || fail "the buses did not start"

has_name() {
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true
}

pipewire >>"$log" 2>&1 &
within 4 test -S "$XDG_RUNTIME_DIR/pipewire-0" || fail "pipewire did not start"
wireplumber >>"$log" 2>&1 &

# Settings, read by the shell at start: the keyfile backend keeps them in HOME.
gset() { gsettings set "$@" >>"$log" 2>&1 || fail "gsettings set $*"; }
gset org.gnome.desktop.interface enable-animations false
gset org.gnome.desktop.interface enable-hot-corners false
gset org.gnome.desktop.screensaver lock-enabled false
gset org.gnome.desktop.session idle-delay 0
gset org.gnome.desktop.a11y.applications screen-reader-enabled false
gset org.gnome.shell welcome-dialog-last-shown-version "'999'"
if [ -n "$layout" ]; then
    gset org.gnome.desktop.input-sources sources "[('xkb', '$layout')]"
fi
if [ "$fractional" = 1 ]; then
    gset org.gnome.mutter experimental-features "['scale-monitor-framebuffer']"
fi
extension="${DESKHAND_GNOME_EXTENSION:-$here/../platform/gnome/extension}"
if [ -f "$extension/metadata.json" ]; then
    uuid="$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["uuid"])' "$extension/metadata.json")"
    mkdir -p "$XDG_DATA_HOME/gnome-shell/extensions/$uuid"
    cp -r "$extension/." "$XDG_DATA_HOME/gnome-shell/extensions/$uuid/"
    gset org.gnome.shell disable-user-extensions false
    gset org.gnome.shell disable-extension-version-validation true
    gset org.gnome.shell enabled-extensions "['$uuid']"
fi

overview() {
    gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell --method "$1" org.gnome.Shell \
        OverviewActive ${2:+"$2"} 2>/dev/null
}

# True once the shell's Xwayland listens and its names are on the bus; sets
# display and xauth from Xwayland's command line.
shell_up() {
    kill -0 "$shell_pid" 2>/dev/null || fail "gnome-shell exited"
    if [ -z "$display" ]; then
        local x
        for x in $(pgrep -P "$shell_pid" Xwayland 2>/dev/null || true); do
            display="$(tr '\0' '\n' <"/proc/$x/cmdline" 2>/dev/null | grep -m1 '^:[0-9]*$' || true)"
            xauth="$(tr '\0' '\n' <"/proc/$x/cmdline" 2>/dev/null | grep -A1 -x -- -auth | tail -n1 || true)"
        done
    fi
    [ -n "$display" ] && [ -S "/tmp/.X11-unix/X${display#:}" ] &&
        has_name org.gnome.Shell && has_name org.gnome.Mutter.RemoteDesktop &&
        has_name org.gnome.Mutter.ScreenCast && has_name org.gnome.Mutter.DisplayConfig
}
started() { [ "$(grep -c 'GNOME Shell started at' "$log" 2>/dev/null)" -ge "$starts" ]; }
overview_closed() {
    overview org.freedesktop.DBus.Properties.Get | grep -q false && return 0
    overview org.freedesktop.DBus.Properties.Set "<false>" >/dev/null || true
    return 1
}

display="" xauth=""
wayland_display="wayland-deskhand"
starts=0
start_shell() {
    starts=$((starts + 1))
    local args=() m
    for m in "${monitors[@]}"; do args+=(--virtual-monitor "${m%@*}"); done
    rm -f "$XDG_RUNTIME_DIR/x-display"
    env -u WAYLAND_DISPLAY gnome-shell --headless --wayland --wayland-display="$wayland_display" "${args[@]}" >>"$log" 2>&1 &
    shell_pid=$!
    # Up once its names are on the bus and Xwayland is listening.
    display="" xauth=""
    within 30 shell_up || true
    [ -n "$display" ] && has_name org.gnome.Shell || fail "gnome-shell did not come up in 30 s"
    # What a GNOME session gives its clients: both displays.
    export DISPLAY="$display" XAUTHORITY="$xauth" WAYLAND_DISPLAY="$wayland_display"
    # GNOME Shell starts in the overview, which takes all input: leave it
    # once the start-up (its last step shows it) is over.
    within 30 started || true
    within 10 overview_closed || fail "the overview did not close"
    apply_scales
    printf '%s\n%s\n' "$DISPLAY" "$XAUTHORITY" >"$XDG_RUNTIME_DIR/x-display.new"
    mv "$XDG_RUNTIME_DIR/x-display.new" "$XDG_RUNTIME_DIR/x-display"
}

# Scales and positions: each monitor right of the one before, at its scale.
apply_scales() {
    local scaled=0 m
    for m in "${monitors[@]}"; do [ "${m#*@}" = "$m" ] || scaled=1; done
    [ "$scaled" = 1 ] || return 0
    /usr/bin/python3 - "${monitors[@]}" >>"$log" 2>&1 <<'EOF' || fail "the monitors' scales could not be set"
import sys
from gi.repository import Gio, GLib
bus = Gio.bus_get_sync(Gio.BusType.SESSION)
def call(method, args, reply):
    return bus.call_sync("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                         "org.gnome.Mutter.DisplayConfig", method, args, GLib.VariantType(reply),
                         Gio.DBusCallFlags.NONE, 5000, None)
serial, monitors, _, props = call("GetCurrentState", None, "(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})").unpack()
wanted = [float(m.split("@")[1]) if "@" in m else 1.0 for m in sys.argv[1:]]
logical = []
x = 0
layout_logical = props.get("layout-mode", 1) == 1
for (ids, modes, _), scale in zip(monitors, wanted):
    mode = next((m for m in modes if m[6].get("is-current")), modes[0])
    # the nearest scale mutter supports for this mode (1.5 is 1.497 for
    # some modes); none near enough is an error, not another scale
    offered = min(mode[5], key=lambda s: abs(s - scale))
    if abs(offered - scale) > 0.05:
        sys.exit(f"{ids[0]}: scale {scale} not offered for {mode[0]}, only {list(mode[5])}")
    scale = offered
    logical.append(GLib.Variant("(iiduba(ssa{sv}))", (x, 0, scale, 0, x == 0, [(ids[0], mode[0], {})])))
    width = mode[1] / scale if layout_logical else mode[1]
    x += int(round(width))
call("ApplyMonitorsConfig", GLib.Variant.new_tuple(GLib.Variant("u", serial), GLib.Variant("u", 1),
     GLib.Variant("a(iiduba(ssa{sv}))", logical), GLib.Variant("a{sv}", {})), "()")
EOF
}

start_shell
restart=0
trap 'restart=1' HUP

# Standard input stays the command's (a background job would get /dev/null).
"$@" <&0 &
cmd=$!
status=0
while :; do
    wait "$cmd" && status=0 || status=$?
    if [ "$restart" = 1 ]; then
        restart=0
        stop_shell
        start_shell
        continue
    fi
    break
done
exit "$status"
