#!/bin/sh
# Draws the one-time guide pictures, our own, for each screen class
# (iphone4: 640 x 960, iphone5: 640 x 1136 pixels, the "@2x" pictures) and
# region (local: Chinese texts, foreign: English) into
# OUT/Guide/<class>/<region>/<name>@2x.png: a translucent dark veil over the
# page with white hints, a mark where the hint points and "tap to close".
# Usage: draw_guides.sh OUT FONTFILE
set -eu
out="$1"
font="$2"
# name|local hint|foreign hint|mark (y of a ring, as a share of the height)
# The login page's guide is the veil and "tap to close" only: the page rings
# its service-area button and writes the hint next to it where the button is.
guides="live_delete|拖动窗口到这里删除|Drag a window here to remove it|0.16
live_ptz|长按画面转动云台，双指缩放|Press and hold to turn, pinch to zoom|0.42
login_service|||"
for class in iphone4 iphone5; do
  if [ "$class" = iphone4 ]; then h=960; else h=1136; fi
  for region in local foreign; do
    dir="$out/Guide/$class/$region"
    mkdir -p "$dir"
    echo "$guides" | while IFS='|' read -r name local foreign mark; do
      if [ "$region" = local ]; then hint="$local"; close="轻点任意处关闭"; else hint="$foreign"; close="Tap anywhere to close"; fi
      marks=""
      if [ -n "$mark" ]; then
        ring_y=$(awk "BEGIN { printf \"%d\", $h * $mark - 60 }")
        text_y=$((ring_y + 150))
        marks="drawbox=x=260:y=$ring_y:w=120:h=120:color=white@0.9:t=6,drawtext=fontfile=$font:text='$hint':fontsize=34:fontcolor=white:x=(w-tw)/2:y=$text_y,"
      fi
      ffmpeg -nostdin -v error -y -f lavfi -i "color=c=black@0.62:s=640x$h:d=1,format=rgba" -frames:v 1 \
        -vf "${marks}drawtext=fontfile=$font:text='$close':fontsize=28:fontcolor=white@0.8:x=(w-tw)/2:y=h-160" \
        "$dir/$name@2x.png"
    done
  done
done
