#!/bin/sh
# Draws the start screen's five introduction pictures, our own, for each
# screen class (iphone4: 640 x 960, iphone5: 640 x 1136 pixels, the "@2x"
# pictures) and region (local: Chinese captions, foreign: English) into
# OUT/Intro/<class>/<region>/intro<N>@2x.jpg.
# Usage: draw_intro.sh OUT FONTFILE
set -eu
out="$1"
font="$2"
captions_local="实时预览|远程回放|设备管理|报警推送|开始使用"
captions_foreign="Live view|Playback|Devices|Alarm push|Get started"
colours="0x4a96e5 0x8abff5 0x35a0c8 0x5b7fd6 0x2f6fc0"
for class in iphone4 iphone5; do
  # The skip button's place (points x 2): 107 + 20 above the bottom on the
  # 480-point screen, 151 + 20 on the 568-point one.
  if [ "$class" = iphone4 ]; then h=960; skip=254; else h=1136; skip=342; fi
  for region in local foreign; do
    dir="$out/Intro/$class/$region"
    mkdir -p "$dir"
    if [ "$region" = local ]; then captions="$captions_local"; else captions="$captions_foreign"; fi
    n=1
    for colour in $colours; do
      caption=$(echo "$captions" | cut -d'|' -f"$n")
      # A gradient, a round badge with the page number, the caption below;
      # the last picture marks where its invisible skip button lies.
      extra=""
      if [ "$n" = 5 ]; then
        extra=",drawbox=x=(iw-160)/2:y=ih-$skip:w=160:h=80:color=white@0.9:t=4"
      fi
      ffmpeg -v error -y -f lavfi \
        -i "gradients=s=640x$h:c0=$colour:c1=0xe5f1fe:x0=0:y0=0:x1=0:y1=$h:nb_colors=2:d=1" -frames:v 1 \
        -vf "drawbox=x=(iw-240)/2:y=ih/4:w=240:h=240:color=white@0.35:t=fill,drawtext=fontfile=$font:text='$n':fontsize=160:fontcolor=white:x=(w-tw)/2:y=h/4+40,drawtext=fontfile=$font:text='$caption':fontsize=56:fontcolor=white:x=(w-tw)/2:y=h/2+60$extra" \
        -q:v 3 "$dir/intro$n@2x.jpg"
      n=$((n + 1))
    done
  done
done
