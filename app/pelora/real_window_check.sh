#!/bin/sh
# Opens the app in a real X window (run under xvfb-run) on a first launch in
# a fresh folder and takes a screenshot of the screen once the window shows.
# Usage: real_window_check.sh PELORA SCREENSHOT LOG DATA
set -eu
app="$1"; shot="$2"; log="$3"; data="$4"
: > "$log"
export XDG_DATA_HOME="$data/data" XDG_CONFIG_HOME="$data/config" XDG_CACHE_HOME="$data/cache"
export PELORA_SECRETS_KEYRING=0 QT_QPA_PLATFORM=xcb LANGUAGE=en_US
"$app" --seconds 60 > "$log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
n=0
until grep -q "window open" "$log"; do
  n=$((n + 1)); [ $n -lt 300 ] || { echo "no window within 30 s"; cat "$log"; exit 1; }
  kill -0 $pid 2>/dev/null || { echo "pelora ended"; cat "$log"; exit 1; }
  sleep 0.1
done
wid=$(xdotool search --sync --onlyvisible --name '^Pelora$' | head -n1)
xdotool windowmove --sync "$wid" 0 0
# The first screenshot may come before the first paint: until the window's
# area shows more than one colour (10 s at most).
n=0
while :; do
  import -window root "$shot"
  spread=$(convert "$shot" -crop 320x568+0+0 -colorspace Gray -format '%[fx:standard_deviation]' info:)
  awk "BEGIN { exit !($spread > 0.02) }" && break
  n=$((n + 1)); [ $n -lt 50 ] || { echo "the window stayed blank"; exit 1; }
  sleep 0.2
done
echo ok
