#!/bin/sh
# Opens the example app in a real X window (run under xvfb-run), clicks the
# add button, types into the search field and takes a screenshot.
# Usage: real_window_check.sh DEMO SCREENSHOT LOG
set -eu
demo="$1"; shot="$2"; log="$3"
: > "$log"
QT_QPA_PLATFORM=xcb "$demo" --seconds 60 > "$log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
# Waits (up to 20 s) until the log holds a line.
wait_for() {
  n=0
  until grep -q "$1" "$log"; do
    n=$((n + 1)); [ $n -lt 200 ] || { echo "no \"$1\" in the demo's output"; cat "$log"; exit 1; }
    sleep 0.1
  done
}
wait_for "window open"
wid=$(xdotool search --sync --onlyvisible --name '^Pelora$' | head -n1)
xdotool windowmove --sync "$wid" 0 0
# The add button: right end of the list page's bar (page y 8..40 below the 64-point title bar).
xdotool mousemove --window "$wid" 290 88 click 1
wait_for "tapped 添加"
# The search field, then the keyboard.
xdotool mousemove --window "$wid" 160 88 click 1
xdotool type --delay 50 "1 2"
wait_for "typed 12"
import -window root "$shot"
echo ok
