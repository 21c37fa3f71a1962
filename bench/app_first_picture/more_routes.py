"""The ways into a playing page through a recorder added by address (the
bench's simulated recorder again, as "Yard"), in one run of the app on a
fresh data folder: the add-device page's "开始预览"; an alarm's 实时预览 and
录像回放 (push switched on for Yard, the recorder's log holding one alarm of
its first channel, then an alarm pushed); two windows started from the
camera chooser after the live page's stop-all. Taps are at the 320x568
window's points; each route is timed as in first_picture.py.
"""
import time

# The windows' areas, as in first_picture.py: the 4-grid's (and its first
# row's), the 1-window layout's, the playback screen's.
LIVE = {"live %d" % i: (x + 5, y + 5, 148, 111)
        for i, (x, y) in enumerate([(1, 101), (161, 101), (1, 245), (161, 245)])}
TWO = {k: LIVE[k] for k in ("live 0", "live 1")}
ONE = {"live 0": (6, 106, 308, 258)}
PLAYBACK = {"playback": (6, 90, 308, 264)}


def fill(bench, y, text):
    """Replaces the text of the add-device page's field at height y."""
    bench.click(190, y, 0.4)
    bench.xdotool("key", "ctrl+a", "BackSpace")
    bench.xdotool("type", "--delay", "30", text)


def menu(bench, y, then=2.0):
    bench.click(22, 42, 1.5)
    bench.click(110, y, then)


LIVE_Y, DEVICES_Y, PUSH_Y, ALARMS_Y = 133, 233, 382, 432  # side menu entries


def run(bench, n):
    data = bench.data_folder("more%d" % n)
    log = "app%d-more.out" % n
    app = None

    def launch():
        nonlocal app
        app = bench.app(data, ["--live", "demo"], log)

    try:
        bench.route("launch --live demo", log, LIVE, launch)
        menu(bench, DEVICES_Y)
        bench.click(298, 42, 1.5)   # "+"
        bench.click(248, 137, 2)    # add by hand
        bench.click(160, 92, 1.5)   # the way of adding
        bench.click(160, 458, 1.5)  # IP/Domain
        for y, text in ((141, "Yard"), (185, "127.0.0.1"), (229, str(bench.sim)), (273, "guest"), (317, "_kiwar-")):
            fill(bench, y, text)
        bench.route("add by address", log, LIVE, lambda: bench.click(160, 461))  # 开始预览

        bench.recorder("alarm-log %d:1:257:1" % (time.time() - 60))
        menu(bench, PUSH_Y)
        bench.click(279, 93)        # Yard's push switch
        end = time.time() + 20      # until the app's alarm connection is bound
        while bench.recorder("push alarm 257 1") == "ok 0" and time.time() < end:
            time.sleep(0.5)
        time.sleep(2)
        menu(bench, ALARMS_Y)
        bench.route("alarm live view", log, ONE, lambda: bench.click(273, 81))  # the newest event's 实时预览
        menu(bench, ALARMS_Y)
        bench.route("alarm playback", log, PLAYBACK, lambda: bench.click(273, 109))  # its 录像回放

        menu(bench, LIVE_Y, 3)
        bench.click(32, 462, 1.5)   # the 4-grid
        bench.click(224, 462, 2)    # stop all
        bench.click(298, 42, 2)     # the camera chooser
        bench.click(18, 92, 1.5)    # the demo device's channels
        bench.click(293, 208, 0.5)  # Lobby
        bench.click(293, 266, 0.5)  # Parking
        bench.route("chooser, 2 windows", log, TWO, lambda: bench.click(160, 547))  # 开始实况
    finally:
        if app:
            app.terminate()
            app.wait(20)
