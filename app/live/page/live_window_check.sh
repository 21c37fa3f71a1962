#!/bin/sh
# Runs tools/demo/run-app (the app on its demo device's live page) in the
# X server of xvfb-run and takes two screenshots 1 s apart once each of the
# four windows of the grid shows a picture (a grey level spread well above
# that of the loading spinner on its dark cover).
# Usage: live_window_check.sh SOURCE BUILD SHOT1 SHOT2 LOG DATA
set -eu
src="$1"; build="$2"; shot1="$3"; shot2="$4"; log="$5"; data="$6"
: > "$log"
export LANGUAGE=en_US
# The app draws in this X server, whatever platform the caller's Qt uses.
unset QT_QPA_PLATFORM
"$src/tools/demo/run-app" --build "$build" --data "$data" --seconds 90 > "$log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true; wait $pid 2>/dev/null || true' EXIT
n=0
until grep -q "pelora is open" "$log"; do
  n=$((n + 1)); [ $n -lt 600 ] || { echo "no window within 60 s"; cat "$log"; exit 1; }
  kill -0 $pid 2>/dev/null || { echo "run-app ended"; cat "$log"; exit 1; }
  sleep 0.1
done
wid=$(timeout 30 xdotool search --sync --onlyvisible --name '^Pelora$' | head -n1)
[ -n "$wid" ] || { echo "no window named Pelora on the X display"; cat "$log"; exit 1; }
xdotool windowmove --sync "$wid" 0 0
# The four windows of the 4-grid (points = pixels at scale 1), inside their
# rims and above their name lines.
cells="150x120+6+106 150x120+166+106 150x120+6+250 150x120+166+250"
start=$(date +%s)
while :; do
  import -window root "$shot1"
  ok=1
  for c in $cells; do
    spread=$(convert "$shot1" -crop "$c" -colorspace Gray -format '%[fx:standard_deviation]' info:)
    awk "BEGIN { exit !($spread > 0.1) }" || ok=0
  done
  [ $ok -eq 1 ] && break
  [ $(($(date +%s) - start)) -lt 60 ] || { echo "no pictures in all four windows within 60 s"; cat "$log"; exit 1; }
  sleep 0.2
done
echo "pictures in all four windows after $(($(date +%s) - start)) s"
sleep 1
import -window root "$shot2"
echo ok
