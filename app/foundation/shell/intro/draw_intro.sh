#!/bin/sh
# Draws the start screen's five introduction pictures, our own, for each
# screen class (iphone4: 640 x 960, iphone5: 640 x 1136 pixels, the "@2x"
# pictures) and region (local: Chinese captions, foreign: English) into
# OUT/Intro/<class>/<region>/intro<N>@2x.jpg. Each shows a sketch of what the
# app does (the live grid, a recording on its time line, the device list, an
# alarm message, the app's name), a title and a line under it; the last one
# draws the button whose invisible twin on the start screen ends the pictures.
# Usage: draw_intro.sh OUT FONTFILE
set -eu
out="$1"
font="$2"
# Texts go into ffmpeg's drawtext: no commas, colons or quotes in them.
titles_local="实时预览|远程回放|设备管理|报警推送|开始使用"
lines_local="最多十六路画面同时观看|按日期查找录像 拖动时间轴回放|局域网搜索 扫码或手动添加设备|报警事件即时送达应用|无需账号 即可观看演示设备"
button_local="立即体验"
titles_foreign="Live view|Playback|Devices|Alarm push|Get started"
lines_foreign="Watch up to sixteen cameras at once|Find a day of recordings and scrub its time line|Add devices by LAN search - QR code or address|Alarm events reach the app at once|No account needed - try the demo device"
button_foreign="Start"
colours="0x4a96e5 0x3f8ad8 0x35a0c8 0x5b7fd6 0x2f6fc0"

# The sketch of picture N, its top at Y, as drawbox/drawtext filters.
sketch() {
  n=$1
  y=$2
  case $n in
    1) # Four live windows, each with its name bar, the selected one framed.
      s=""
      for cell in "120 0" "326 0" "120 166" "326 166"; do
        cx=${cell% *}
        cy=$((y + ${cell#* }))
        s="$s,drawbox=x=$cx:y=$cy:w=194:h=154:color=0x1e2a38@0.95:t=fill"
        s="$s,drawbox=x=$((cx + 16)):y=$((cy + 22)):w=162:h=86:color=0x4f6b86@0.9:t=fill"
        s="$s,drawbox=x=$cx:y=$((cy + 124)):w=194:h=30:color=black@0.55:t=fill"
        s="$s,drawbox=x=$((cx + 12)):y=$((cy + 134)):w=90:h=10:color=white@0.8:t=fill"
      done
      s="$s,drawbox=x=120:y=$y:w=194:h=154:color=0xffc94a:t=5"
      echo "$s" ;;
    2) # A recording: the picture, a play mark and the time line below it.
      s=",drawbox=x=110:y=$y:w=420:h=236:color=0x1e2a38@0.95:t=fill"
      s="$s,drawbox=x=140:y=$((y + 30)):w=360:h=150:color=0x4f6b86@0.9:t=fill"
      s="$s,drawtext=fontfile=$font:text='▶':fontsize=72:fontcolor=white@0.9:x=(w-tw)/2:y=$((y + 66))"
      s="$s,drawbox=x=110:y=$((y + 262)):w=420:h=40:color=white@0.5:t=fill"
      s="$s,drawbox=x=150:y=$((y + 262)):w=110:h=40:color=0x2fb36b:t=fill"
      s="$s,drawbox=x=300:y=$((y + 262)):w=170:h=40:color=0x2fb36b:t=fill"
      s="$s,drawbox=x=356:y=$((y + 248)):w=6:h=68:color=0xffc94a:t=fill"
      echo "$s" ;;
    3) # The device list: three rows with their icon, name and address.
      s=""
      for row in 0 104 208; do
        ry=$((y + row))
        s="$s,drawbox=x=110:y=$ry:w=420:h=88:color=white@0.92:t=fill"
        s="$s,drawbox=x=130:y=$((ry + 18)):w=52:h=52:color=0x4a96e5:t=fill"
        s="$s,drawbox=x=204:y=$((ry + 22)):w=200:h=16:color=0x333333@0.8:t=fill"
        s="$s,drawbox=x=204:y=$((ry + 52)):w=260:h=12:color=0x999999@0.8:t=fill"
        s="$s,drawbox=x=484:y=$((ry + 36)):w=20:h=16:color=0x2fb36b:t=fill"
      done
      echo "$s" ;;
    4) # An alarm message as the app shows it.
      s=",drawbox=x=110:y=$((y + 40)):w=420:h=150:color=white@0.93:t=fill"
      s="$s,drawbox=x=134:y=$((y + 70)):w=70:h=70:color=0xe5484d:t=fill"
      s="$s,drawtext=fontfile=$font:text='!':fontsize=60:fontcolor=white:x=160:y=$((y + 72))"
      s="$s,drawbox=x=226:y=$((y + 78)):w=220:h=18:color=0x333333@0.85:t=fill"
      s="$s,drawbox=x=226:y=$((y + 112)):w=270:h=14:color=0x999999@0.85:t=fill"
      s="$s,drawbox=x=110:y=$((y + 214)):w=420:h=60:color=white@0.45:t=fill"
      echo "$s" ;;
    5) # The app's name.
      echo ",drawtext=fontfile=$font:text='Pelora':fontsize=120:fontcolor=white:x=(w-tw)/2:y=$((y + 90))" ;;
  esac
}

for class in iphone4 iphone5; do
  # The skip button's place (points x 2): 107 + 20 above the bottom on the
  # 480-point screen, 151 + 20 on the 568-point one.
  if [ "$class" = iphone4 ]; then h=960; skip=254; else h=1136; skip=342; fi
  top=$((h * 16 / 100))
  title_y=$((h * 55 / 100))
  line_y=$((title_y + 80))
  for region in local foreign; do
    dir="$out/Intro/$class/$region"
    mkdir -p "$dir"
    if [ "$region" = local ]; then
      titles="$titles_local"; lines="$lines_local"; button="$button_local"; size=28
    else
      titles="$titles_foreign"; lines="$lines_foreign"; button="$button_foreign"; size=24
    fi
    n=1
    for colour in $colours; do
      title=$(echo "$titles" | cut -d'|' -f"$n")
      line=$(echo "$lines" | cut -d'|' -f"$n")
      extra=""
      if [ "$n" = 5 ]; then
        extra=",drawbox=x=(iw-160)/2:y=ih-$skip:w=160:h=80:color=white:t=fill"
        extra="$extra,drawtext=fontfile=$font:text='$button':fontsize=34:fontcolor=0x2f6fc0:x=(w-tw)/2:y=h-$skip+40-th/2"
      fi
      ffmpeg -nostdin -v error -y -f lavfi \
        -i "gradients=s=640x$h:c0=$colour:c1=0x163a6b:x0=0:y0=0:x1=0:y1=$h:nb_colors=2:d=1" -frames:v 1 \
        -vf "null$(sketch "$n" "$top"),drawtext=fontfile=$font:text='$title':fontsize=56:fontcolor=white:x=(w-tw)/2:y=$title_y,drawtext=fontfile=$font:text='$line':fontsize=$size:fontcolor=white@0.92:x=(w-tw)/2:y=$line_y$extra" \
        -q:v 3 "$dir/intro$n@2x.jpg"
      n=$((n + 1))
    done
  done
done
