#!/bin/sh
# Runs the agent on the current X display. With none, starts a private
# virtual desktop (Xvfb and openbox) for the run and stops it afterwards.
set -eu
agent="$1"
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    exec "$agent"
fi
echo "no X display: starting a private virtual desktop for this run" >&2
fifo=$(mktemp -u) && mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -noreset -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
xvfb=$!
read -r number <"$fifo"; rm -f "$fifo"
export DISPLAY=":$number"
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill $wm $xvfb 2>/dev/null || true' EXIT INT TERM
echo "virtual desktop on $DISPLAY; the agent reads JSON lines on stdin (try {\"id\":1,\"op\":\"ping\"})" >&2
"$agent"
