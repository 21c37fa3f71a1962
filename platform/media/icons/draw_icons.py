#!/usr/bin/python3
"""Draws the app's images as SVG into svg/, one file per name in names.txt.

One style for all: a 48x48 drawing, 3-unit rounded strokes, grey for the
normal state, the app's blue for the selected / second state, white where the
name says so. The images of the dark tool bars are light instead: white, and
a lighter blue when selected. The glyph is chosen from the words of the name.
Run it again after adding names; the files it writes are committed.
"""
import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))
GREY, BLUE, WHITE, RED = "#6b6b6b", "#4a96e5", "#ffffff", "#e5484d"
# The selected look on the dark tool bars (#4a4a4a): the app's blue reads
# only 2.9:1 there, the blue of the live page's selected window 3.6:1.
LIGHT_BLUE = "#6ba9e8"

# The images drawn only on the dark tool bars at the foot of the live and
# playback pages (the grey reads 1.7:1 there, white 8.9:1): their buttons,
# and the arrow that points to the live bar's buttons out of sight.
DARK_BAR = re.compile(r"(live_tabBar_\d|record_tabBar_search|left_arrow|right_arrow)(_selected)?$")

# A calendar page: rings, a header rule and days.
CALENDAR = ('<rect x="8" y="11" width="32" height="29" rx="4" fill="none" stroke="{c}" stroke-width="3"/>'
            '<path d="M8 19 H40 M16 7 V14 M32 7 V14" stroke="{c}" stroke-width="3" stroke-linecap="round"/>'
            '<path d="M14 24 H19 V28 H14 Z M21.5 24 H26.5 V28 H21.5 Z M29 24 H34 V28 H29 Z M14 31 H19 V35 H14 Z'
            ' M21.5 31 H26.5 V35 H21.5 Z" fill="{c}"/>')

# The PTZ direction marks lie on the moving picture: a white arrow on a dark
# disc, turned to its direction (degrees clockwise from up).
PTZ_DIRECTIONS = {"up": 0, "right_up": 45, "right": 90, "right_down": 135, "down": 180, "left_down": 225,
                  "left": 270, "left_up": 315}
PTZ_ARROW = [(24, 8), (36, 22), (28.5, 22), (28.5, 38), (19.5, 38), (19.5, 22), (12, 22)]  # pointing up


def ptz_arrow(degrees):
    import math
    a = math.radians(degrees)
    turned = [(24 + (x - 24) * math.cos(a) - (y - 24) * math.sin(a), 24 + (x - 24) * math.sin(a) + (y - 24) * math.cos(a))
              for x, y in PTZ_ARROW]
    path = "M" + " L".join("%.2f %.2f" % p for p in turned) + " Z"
    return '<circle cx="24" cy="24" r="21" fill="#000000" fill-opacity="0.45"/><path d="' + path + '" fill="{c}"/>'

GLYPHS = [
    # (words in the name, drawing with {c} for the colour); the first match wins.
    # A separator rule (before "share"): the whole drawing, so that stretched
    # to a thin frame it is a full-width line.
    # The PTZ strip: its panel, and plus and minus (before "add" and "cutback" take other glyphs).
    (("background_zoomandfocus",), '<rect x="1" y="1" width="46" height="46" rx="8" fill="#f5f5f5" stroke="{c}" stroke-width="1.5"/>'),
    (("PTZ_add",), '<path d="M12 24 H36 M24 12 V36" stroke="{c}" stroke-width="4" stroke-linecap="round"/>'),
    (("PTZ_cutback",), '<path d="M12 24 H36" stroke="{c}" stroke-width="4" stroke-linecap="round"/>'),
    (("share_line",), '<rect x="0" y="0" width="48" height="48" fill="{c}"/>'),
    # The playback controls: each its own drawing, whatever other words its
    # name holds ("record", "play"): slower and faster as two triangles
    # pointing back or on, the date search a calendar, pause its two bars.
    (("record_slow", "slow_n"), '<path d="M25 12 L13 24 L25 36 Z M37 12 L25 24 L37 36 Z" fill="{c}"/>'),
    (("record_playback", "replay_past"), '<path d="M23 12 L35 24 L23 36 Z M11 12 L23 24 L11 36 Z" fill="{c}"/>'),
    (("record_tabBar_search",), CALENDAR),
    (("pause",), '<rect x="14" y="12" width="7" height="24" rx="2" fill="{c}"/><rect x="27" y="12" width="7" height="24" rx="2" fill="{c}"/>'),
    # A live window's marks on its dark cover and on its name bar (the
    # selected window's blue, the others' grey): the plus sign of an empty
    # window, and the dot of one that records.
    (("live_window_add",), '<path d="M24 12 V36 M12 24 H36" stroke="{c}" stroke-width="4" stroke-linecap="round"/>'),
    (("live_video_highlighted",), '<circle cx="24" cy="24" r="13" fill="{c}"/>'),
    (("play", "replay_play", "live_video", "addMovie"), '<path d="M17 12 L37 24 L17 36 Z" fill="{c}"/>'),
    # Lines two pixels thick on whole pixels at 24 points, so that white on
    # a bar keeps its full contrast instead of blurring into it.
    (("menu",), '<path d="M10 14 H38 M10 24 H38 M10 34 H38" stroke="{c}" stroke-width="4" stroke-linecap="round"/>'),
    # The slider's two tracks, before the arrows their names would take:
    # each rounded at its outer end and flush with the picture's edge at the
    # end under the thumb, so that stretched they meet without a gap.
    (("slider_left",), '<path d="M5 21 H48 V27 H5 A3 3 0 0 1 5 21 Z" fill="{c}"/>'),
    (("slider_right",), '<path d="M0 21 H43 A3 3 0 0 1 43 27 H0 Z" fill="{c}"/>'),
    (("rooler",), '<rect x="2" y="21" width="44" height="6" rx="3" fill="{c}"/>'),
    (("back", "left", "past", "jian_left", "cutback"), '<path d="M29 12 L17 24 L29 36" stroke="{c}" stroke-width="3" fill="none" stroke-linecap="round" stroke-linejoin="round"/>'),
    (("right", "jian_right", "add"), '<path d="M19 12 L31 24 L19 36" stroke="{c}" stroke-width="3" fill="none" stroke-linecap="round" stroke-linejoin="round"/>'),
    (("close", "cancel", "repeal", "delete"), '<path d="M15 15 L33 33 M33 15 L15 33" stroke="{c}" stroke-width="3" stroke-linecap="round"/>'),
    (("share",), '<circle cx="14" cy="24" r="4" fill="{c}"/><circle cx="34" cy="13" r="4" fill="{c}"/><circle cx="34" cy="35" r="4" fill="{c}"/><path d="M14 24 L34 13 M14 24 L34 35" stroke="{c}" stroke-width="3"/>'),
    (("favorites", "collect"), '<path d="M24 9 L28.5 19 L39 20 L31 27.5 L33.5 38 L24 32.5 L14.5 38 L17 27.5 L9 20 L19.5 19 Z" fill="none" stroke="{c}" stroke-width="3" stroke-linejoin="round"/>'),
    (("tabBar_0", "camera", "select_image", "image"), '<rect x="8" y="14" width="32" height="22" rx="4" fill="none" stroke="{c}" stroke-width="3"/><circle cx="24" cy="25" r="6" fill="none" stroke="{c}" stroke-width="3"/><rect x="18" y="9" width="12" height="5" rx="2" fill="{c}"/>'),
    (("tabBar_1", "record", "video", "Movie"), '<rect x="7" y="14" width="24" height="20" rx="4" fill="none" stroke="{c}" stroke-width="3"/><path d="M31 21 L41 15 L41 33 L31 27 Z" fill="{c}"/>'),
    (("tabBar_2", "sound"), '<path d="M10 19 H17 L26 11 V37 L17 29 H10 Z" fill="{c}"/><path d="M31 18 Q36 24 31 30 M35 14 Q43 24 35 34" stroke="{c}" stroke-width="3" fill="none" stroke-linecap="round"/>'),
    (("tabBar_4", "PTZ", "preset"), '<circle cx="24" cy="24" r="15" fill="none" stroke="{c}" stroke-width="3"/><path d="M24 12 L20 17 H28 Z M24 36 L20 31 H28 Z M12 24 L17 20 V28 Z M36 24 L31 20 V28 Z" fill="{c}"/>'),
    (("tabBar_5", "stream", "separate"), '<path d="M10 34 V26 M19 34 V20 M28 34 V14 M37 34 V9" stroke="{c}" stroke-width="4" stroke-linecap="round"/>'),
    (("tabBar_6", "alarm", "alarmout"), '<path d="M14 32 V22 A10 10 0 0 1 34 22 V32 Z" fill="none" stroke="{c}" stroke-width="3" stroke-linejoin="round"/><path d="M10 36 H38 M21 40 H27" stroke="{c}" stroke-width="3" stroke-linecap="round"/>'),
    (("search",), '<circle cx="21" cy="21" r="10" fill="none" stroke="{c}" stroke-width="3"/><path d="M28.5 28.5 L38 38" stroke="{c}" stroke-width="3" stroke-linecap="round"/>'),
    (("Four",), '<path d="M9 9 H39 V39 H9 Z M24 9 V39 M9 24 H39" fill="none" stroke="{c}" stroke-width="3"/>'),
    (("nine",), '<path d="M9 9 H39 V39 H9 Z M19 9 V39 M29 9 V39 M9 19 H39 M9 29 H39" fill="none" stroke="{c}" stroke-width="3"/>'),
    (("sixteen",), '<path d="M9 9 H39 V39 H9 Z M16.5 9 V39 M24 9 V39 M31.5 9 V39 M9 16.5 H39 M9 24 H39 M9 31.5 H39" fill="none" stroke="{c}" stroke-width="2"/>'),
    (("resume",), '<path d="M14 24 A10 10 0 1 0 18 16" stroke="{c}" stroke-width="3" fill="none" stroke-linecap="round"/><path d="M11 12 L19 16 L13 21 Z" fill="{c}"/>'),
    (("off_all",), '<path d="M24 10 V24" stroke="{c}" stroke-width="3" stroke-linecap="round"/><path d="M16 15 A12 12 0 1 0 32 15" stroke="{c}" stroke-width="3" fill="none" stroke-linecap="round"/>'),
    (("pencil", "edit"), '<path d="M12 36 L14 28 L31 11 L37 17 L20 34 Z" fill="none" stroke="{c}" stroke-width="3" stroke-linejoin="round"/>'),
    (("slider_thumb",), '<circle cx="24" cy="24" r="12" fill="{c}"/>'),
    (("tabBar_3", "zoom", "background_zoomandfocus"), '<circle cx="21" cy="21" r="10" fill="none" stroke="{c}" stroke-width="3"/><path d="M16 21 H26 M21 16 V26 M28.5 28.5 L38 38" stroke="{c}" stroke-width="3" stroke-linecap="round"/>'),
    (("focus",), '<path d="M9 17 V9 H17 M31 9 H39 V17 M39 31 V39 H31 M17 39 H9 V31" fill="none" stroke="{c}" stroke-width="3"/><circle cx="24" cy="24" r="4" fill="{c}"/>'),
    (("light",), '<circle cx="24" cy="24" r="7" fill="{c}"/><path d="M24 7 V12 M24 36 V41 M7 24 H12 M36 24 H41 M12 12 L15.5 15.5 M32.5 32.5 L36 36 M36 12 L32.5 15.5 M15.5 32.5 L12 36" stroke="{c}" stroke-width="3" stroke-linecap="round"/>'),
    (("network", "nettest"), '<path d="M8 20 Q24 6 40 20 M14 26 Q24 17 34 26 M20 32 Q24 28 28 32" stroke="{c}" stroke-width="3" fill="none" stroke-linecap="round"/><circle cx="24" cy="37" r="3" fill="{c}"/>'),
    (("upgrade", "export"), '<path d="M24 34 V11 M15 20 L24 11 L33 20 M11 38 H37" stroke="{c}" stroke-width="3" fill="none" stroke-linecap="round" stroke-linejoin="round"/>'),
    (("qrcode",), '<path d="M9 9 H21 V21 H9 Z M27 9 H39 V21 H27 Z M9 27 H21 V39 H9 Z" fill="none" stroke="{c}" stroke-width="3"/><path d="M27 27 H32 V32 H27 Z M34 34 H39 V39 H34 Z" fill="{c}"/>'),
    (("selectall", "selected", "button_selected"), '<circle cx="24" cy="24" r="14" fill="none" stroke="{c}" stroke-width="3"/><path d="M17 24 L22 29 L31 19" stroke="{c}" stroke-width="3" fill="none" stroke-linecap="round" stroke-linejoin="round"/>'),
    (("fold", "unfold"), '<path d="M14 20 L24 30 L34 20" stroke="{c}" stroke-width="3" fill="none" stroke-linecap="round" stroke-linejoin="round"/>'),
    (("slow",), '<path d="M25 12 L13 24 L25 36 Z M37 12 L25 24 L37 36 Z" fill="{c}"/>'),
    (("display", "asterisk"), '<path d="M6 24 Q24 8 42 24 Q24 40 6 24 Z" fill="none" stroke="{c}" stroke-width="3"/><circle cx="24" cy="24" r="5" fill="{c}"/>'),
    # Device kinds of the device list: a box, a cloud, a box with a second user.
    (("本地设备",), '<rect x="8" y="12" width="32" height="24" rx="4" fill="none" stroke="{c}" stroke-width="3"/><circle cx="24" cy="24" r="5" fill="{c}"/>'),
    (("云设备",), '<path d="M14 34 A8 8 0 0 1 14 18 A11 11 0 0 1 35 17 A8.5 8.5 0 0 1 34 34 Z" fill="none" stroke="{c}" stroke-width="3" stroke-linejoin="round"/>'),
    (("共享设备",), '<circle cx="18" cy="18" r="6" fill="none" stroke="{c}" stroke-width="3"/><circle cx="32" cy="20" r="5" fill="{c}"/><path d="M7 38 A11 11 0 0 1 29 38 M27 38 A9 9 0 0 1 42 34" stroke="{c}" stroke-width="3" fill="none" stroke-linecap="round"/>'),
    # The camera trees: the row's fold arrows, channels, favourites groups and
    # the tri-state check box (empty, partly, ticked, not selectable).
    (("箭头下",), '<path d="M14 19 L24 29 L34 19" stroke="{c}" stroke-width="3" fill="none" stroke-linecap="round" stroke-linejoin="round"/>'),
    (("箭头右",), '<path d="M20 14 L30 24 L20 34" stroke="{c}" stroke-width="3" fill="none" stroke-linecap="round" stroke-linejoin="round"/>'),
    (("通道",), '<rect x="7" y="15" width="24" height="18" rx="4" fill="none" stroke="{c}" stroke-width="3"/><path d="M31 21 L41 16 L41 32 L31 27 Z" fill="{c}"/>'),
    (("收藏夹",), '<path d="M24 9 L28.5 19 L39 20 L31 27.5 L33.5 38 L24 32.5 L14.5 38 L17 27.5 L9 20 L19.5 19 Z" fill="{c}"/>'),
    (("勾选框",), '<rect x="10" y="10" width="28" height="28" rx="4" fill="none" stroke="{c}" stroke-width="3"/>'),
    (("不完全选中",), '<rect x="10" y="10" width="28" height="28" rx="4" fill="none" stroke="{c}" stroke-width="3"/><path d="M17 24 H31" stroke="{c}" stroke-width="4" stroke-linecap="round"/>'),
    (("不可选",), '<rect x="10" y="10" width="28" height="28" rx="4" fill="{c}" fill-opacity="0.35" stroke="{c}" stroke-width="3"/>'),
    (("勾选",), '<rect x="10" y="10" width="28" height="28" rx="4" fill="{c}"/><path d="M17 24 L22 29 L31 19" stroke="#ffffff" stroke-width="3" fill="none" stroke-linecap="round" stroke-linejoin="round"/>'),
    (("default", "bg_common"), '<rect x="6" y="6" width="36" height="36" rx="6" fill="none" stroke="{c}" stroke-width="3"/>'),
]

GENERIC = '<rect x="10" y="10" width="28" height="28" rx="6" fill="none" stroke="{c}" stroke-width="3"/><circle cx="24" cy="24" r="4" fill="{c}"/>'


def colour(name, names=()):
    # The plus sign light on the window's dark grey cover (7:1); the
    # recording dot a dark red that reads 3:1 or more on both name bars
    # (the app's blue there reads 1.3:1 on the selected window's).
    if name == "live_window_add":
        return "#bcbcbc"
    if name == "live_video_highlighted":
        return "#a30000"
    m = DARK_BAR.fullmatch(name)
    if m:
        return LIGHT_BLUE if m.group(2) else WHITE
    # A name with a second image of its own ("x_2" beside "x_2_selected")
    # is a normal image, whatever its number.
    if any(name + state in names for state in ("_selected", "_highlighted", "_highlight")):
        return GREY
    if name == "share_line":  # a separator: light, as table rules are
        return "#dcdcdc"
    if name.startswith("ptz_arrow_"):
        return WHITE
    # The normal images of the landscape bar, which is dark.
    if name in ("slow_n", "replay_past_n", "replay_pause_n"):
        return WHITE
    if "white" in name or name in ("btn_navigation_menu", "live_videoBarButton", "btn_navigation_back") or "_w" in name[-2:]:
        return WHITE
    if "delete_three_3" in name or "delete" in name and name.endswith("_2"):
        return RED
    if name.endswith("灰"):  # the offline look of a device kind
        return GREY
    if name.endswith("设备"):
        return BLUE
    if name in ("通道", "勾选", "不完全选中", "收藏夹"):
        return BLUE
    # Held plus and minus of the PTZ strip, and the second zoom image (its
    # separator a full-width low line).
    if name in ("PTZ_add", "PTZ_cutback", "zoom\uff3f2"):
        return BLUE
    if re.search(r"(_selected|_highlighted|_highlight|_2|_s|selected|_3)$", name):
        return BLUE
    return GREY


def spinner(step):
    # The live window's loading animation: a ring of dots whose bright one
    # goes round in 18 steps.
    import math
    dots = []
    for i in range(12):
        a = 2 * math.pi * i / 12 - math.pi / 2
        x, y = 24 + 15 * math.cos(a), 24 + 15 * math.sin(a)
        lead = (i - step * 12 // 18) % 12
        dots.append('<circle cx="%.2f" cy="%.2f" r="3.2" fill="#ffffff" fill-opacity="%.2f"/>' % (x, y, 1.0 - lead * 0.07))
    return "".join(dots)


def glyph(name):
    m = re.match(r"ptz_arrow_(\w+)$", name)
    if m:
        return ptz_arrow(PTZ_DIRECTIONS[m.group(1)])
    m = re.match(r"loading_(\d+)$", name)
    if m:
        return spinner(int(m.group(1)) - 1)
    # Tab bar names first: their number decides the glyph.
    for words, drawing in GLYPHS:
        if any(w in name for w in words if w.startswith("tabBar")):
            return drawing
    for words, drawing in GLYPHS:
        if any(w in name for w in words):
            return drawing
    return GENERIC


def main():
    names = [n.strip() for n in open(os.path.join(HERE, "names.txt")) if n.strip()]
    out = os.path.join(HERE, "svg")
    os.makedirs(out, exist_ok=True)
    for name in names:
        body = glyph(name).format(c=colour(name, names))
        svg = ('<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 48 48">'
               + body + "</svg>\n")
        with open(os.path.join(out, name + ".svg"), "w") as f:
            f.write(svg)


if __name__ == "__main__":
    main()
