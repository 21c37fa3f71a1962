#!/bin/sh
# Runs tools/demo/run-app (the app on its demo device's live page) in the
# X server of xvfb-run and takes two screenshots 1 s apart once each of the
# four windows of the grid shows a picture (a grey level spread well above
# that of the loading spinner on its dark cover). With PTZDIR it then selects
# the first window, enters PTZ mode with the tool bar's PTZ button and takes
# into PTZDIR two screenshots 1 s apart ("ptz1.png", "ptz2.png"), one after
# the zoom button ("zoom.png") and one after the preset button ("preset.png").
# Points are pixels at scale 1 on the 320 x 568 screen.
# Usage: live_window_check.sh SOURCE BUILD SHOT1 SHOT2 LOG DATA [PTZDIR]
set -eu
src="$1"; build="$2"; shot1="$3"; shot2="$4"; log="$5"; data="$6"; ptz="${7:-}"
: > "$log"
export LANGUAGE=en_US
# The app draws in this X server, whatever platform the caller's Qt uses.
unset QT_QPA_PLATFORM
# The demo device on a port picked free: a running demo or another checkout's
# test never takes it.
"$src/tools/demo/run-app" --build "$build" --data "$data" --demo-port 0 --seconds 240 > "$log" 2>&1 &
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
if [ -n "$ptz" ]; then
  # The first window (a single tap waits out the double tap), then PTZ: the
  # third button of the tool bar at the bottom. The button turns blue once
  # PTZ mode is on; on a busy machine the window's tap or the press may come
  # before the page takes it, so both are tried again.
  start=$(date +%s)
  while :; do
    xdotool mousemove --sync 81 166 click 1
    sleep 1
    xdotool mousemove --sync 160 533 click 1
    sleep 1
    import -window root "$ptz/ptz1.png"
    blue=$(convert "$ptz/ptz1.png" -crop 24x24+148+521 -format '%[fx:mean.b-mean.r]' info:)
    awk "BEGIN { exit !($blue > 0.05) }" && break
    [ $(($(date +%s) - start)) -lt 90 ] || { echo "PTZ mode did not start within 90 s"; cat "$log"; exit 1; }
  done
  # The one window plays again after the change of layout.
  start=$(date +%s)
  while :; do
    import -window root "$ptz/ptz1.png"
    spread=$(convert "$ptz/ptz1.png" -crop 260x220+30+130 -colorspace Gray -format '%[fx:standard_deviation]' info:)
    awk "BEGIN { exit !($spread > 0.1) }" && break
    [ $(($(date +%s) - start)) -lt 60 ] || { echo "no picture in PTZ mode within 60 s"; cat "$log"; exit 1; }
    sleep 0.2
  done
  sleep 1
  import -window root "$ptz/ptz2.png"
  # The PTZ tool bar's zoom button (first third of the bar above the tool
  # bar), then its preset button (last third).
  xdotool mousemove --sync 53 463 click 1
  sleep 1
  import -window root "$ptz/zoom.png"
  xdotool mousemove --sync 267 463 click 1
  sleep 1
  import -window root "$ptz/preset.png"
fi
echo ok
