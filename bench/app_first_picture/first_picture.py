#!/usr/bin/env python3
"""How long a video window's first picture takes to reach the X screen.

For each way into a playing page, and each of its video windows, prints
t1 - t0: t0 is when the window's first decoded picture reached the app (the
app's own "first picture W NAME" line, printed with --draw-stats), t1 the
first screenshot that shows a picture (the simulated recorder's colour bars:
four or more of its six bar colours across the window) in that window's
area. "moved" is the first later screenshot where that picture changed.

The ways, in one run of the app on a fresh data folder and two more on the
same folder: the command line's live page (--live demo, a first launch); the
playback screen (side menu, remote playback, a channel at the time picker's
time); the live page again from the side menu; the local video page (a
recording of 5 s, then the files page's newest video); a relaunch with
--live demo; a plain relaunch. Then, in a run on a data folder of its own
(more_routes.py): a recorder added by address and its "开始预览", an alarm's
实时预览 and 录像回放, and two windows started from the camera chooser.

Screenshots are taken with XGetImage of the app's 320x568 window, in a loop
with a short pause, on the same cores as the app (so they compete with it as
the measure must); t1 is a grab's middle, good to the gap since the grab
before (printed per window). It starts its own Xvfb, the simulated recorder
(the demo device's four channels) and the device's probe pages, and ends
them all.

Usage (the release build's pelora and pelora-vmp-sim):
  PELORA_JOBS=2 scripts/build release pelora pelora-vmp-sim
  taskset -c 0,1 bench/app_first_picture/first_picture.py [--runs 3] [--build build/release] [--pause-ms 5]
"""
import argparse
import ctypes
import json
import os
import plistlib
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import more_routes


class XImage(ctypes.Structure):
    _fields_ = [(n, ctypes.c_int) for n in ("width", "height", "xoffset", "format")] + [("data", ctypes.c_void_p)] + [
        (n, ctypes.c_int) for n in ("byte_order", "bitmap_unit", "bitmap_bit_order", "bitmap_pad", "depth",
                                    "bytes_per_line", "bits_per_pixel")]


class Screen:
    def __init__(self, display):
        x = self.x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype, x.XOpenDisplay.argtypes = ctypes.c_void_p, [ctypes.c_char_p]
        x.XDefaultRootWindow.restype, x.XDefaultRootWindow.argtypes = ctypes.c_ulong, [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.POINTER(XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + [ctypes.c_uint] * 2 + [
            ctypes.c_ulong, ctypes.c_int]
        x.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
        self.dpy = x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise SystemExit("cannot open display " + display)
        self.root = x.XDefaultRootWindow(self.dpy)

    def grab(self, w, h):
        """The screen's top-left w x h as BGRX bytes, and the bytes per line."""
        img = self.x.XGetImage(self.dpy, self.root, 0, 0, w, h, 0xFFFFFFFF, 2)  # ZPixmap
        if not img:
            return None, 0
        bpl = img.contents.bytes_per_line
        data = ctypes.string_at(img.contents.data, bpl * h)
        self.x.XDestroyImage(img)
        return data, bpl


def look(data, bpl, area):
    """Whether three rows across the area show four or more of the bars'
    six colours (each in 3 samples or more), and those rows' bytes."""
    x, y, w, h = area
    counts, rows = {}, []
    for f in (0.3, 0.5, 0.7):
        start = (y + int(h * f)) * bpl + x * 4
        line = data[start:start + w * 4]
        rows.append(line)
        for b, g, r in zip(line[0::12], line[1::12], line[2::12]):
            hi = (r > 150, g > 150, b > 150)
            if all(h_ or c < 90 for h_, c in zip(hi, (r, g, b))) and any(hi) and not all(hi):
                counts[hi] = counts.get(hi, 0) + 1
    return sum(1 for c in counts.values() if c >= 3) >= 4, b"".join(rows)


class Poller(threading.Thread):
    def __init__(self, screen, pause_s):
        super().__init__(daemon=True)
        self.screen, self.pause = screen, pause_s
        self.lock = threading.Lock()
        self.areas, self.grabs = {}, {}  # name -> area; name -> [(start, end, picture, rows)]
        self.costs, self.gaps, self.stop = [], [], False

    def watch(self, areas):
        with self.lock:
            self.areas, self.grabs = dict(areas), {k: [] for k in areas}

    def history(self, name):
        with self.lock:
            return list(self.grabs.get(name, []))

    def run(self):
        last = None
        while not self.stop:
            start = time.time()
            data, bpl = self.screen.grab(320, 568)
            end = time.time()
            if data:
                with self.lock:
                    for name, area in self.areas.items():
                        self.grabs[name].append((start, end) + look(data, bpl, area))
            self.costs.append(time.time() - start)
            if last is not None:
                self.gaps.append(start - last)
            last = start
            time.sleep(self.pause)


def first_pictures(path, since):
    """NAME -> the wall time of its first picture at or after `since`."""
    found = {}
    with open(path) as f:
        for line in f:
            if line.startswith("first picture "):
                _, _, t, name = line.split(None, 3)
                if float(t) >= since:
                    found.setdefault(name.strip(), float(t))
    return found


def shown_and_moved(grabs, t0):
    """Indexes of the first grab after t0 showing a picture and of the first
    one after it whose picture differs (None when not yet)."""
    shown = None
    for i, (start, _, picture, rows) in enumerate(grabs):
        if not picture or start < t0:
            continue
        if shown is None:
            shown = i
        elif rows != grabs[shown][3]:
            return shown, i
    return shown, None


LIVE = {"live %d" % i: (x + 5, y + 5, 148, 111) for i, (x, y) in enumerate([(1, 101), (161, 101), (1, 245), (161, 245)])}
PLAYBACK = {"playback": (6, 90, 308, 264)}
FILE = {"file": (6, 225, 308, 147)}  # below the files page's thumbnail, which shows the same bars


class Bench:
    def __init__(self, build, cores, work, pause_s):
        self.build, self.cores, self.work = build, cores, work
        self.procs, self.results = [], []
        r, w = os.pipe()
        self.spawn(["Xvfb", "-displayfd", str(w), "-screen", "0", "480x800x24", "-nolisten", "tcp"], "xvfb.log",
                   pass_fds=(w,))
        os.close(w)
        with os.fdopen(r) as f:
            self.display = ":" + f.readline().strip()
        self.poller = Poller(Screen(self.display), pause_s)
        os.makedirs(os.path.join(work, "web", "cgi"))
        # The demo recorder tools/demo/run-app starts.
        conf = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/demo/demo-recorder.conf")
        self.spawn([os.path.join(build, "tools/vmp_sim/pelora-vmp-sim"), "--port", "0", "--config", conf], "sim.out")
        sim = self.sim = int(self.line("sim.out", "listening on 127.0.0.1:"))
        self.control = int(self.line("sim.out", "control on 127.0.0.1:"))
        self.spawn([sys.executable, "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
                    os.path.join(work, "web")], "web.log")
        web = self.web = int(self.line("web.log", "Serving HTTP on 127.0.0.1 port ").split()[0])
        with open(os.path.join(work, "web", "Version.html"), "w") as f:
            f.write('{"DeviceType":"NVR","URL":"cgi/ports.json"}')
        with open(os.path.join(work, "web", "cgi", "ports.json"), "w") as f:
            json.dump({"IPAddr": ["127.0.0.1"], "HTTPPort": web, "APPPort": sim, "LivePort": sim, "RTSPPort": 554,
                       "NATHTTPPort": web, "NATAPPPort": sim, "NATLivePort": sim, "NATRTSPPort": 554}, f)

    def spawn(self, argv, log, env=None, pass_fds=()):
        with open(os.path.join(self.work, log), "w") as out:
            p = subprocess.Popen(["taskset", "-c", self.cores] + argv, stdout=out, stderr=subprocess.STDOUT,
                                 env=env, pass_fds=pass_fds)
        self.procs.append(p)
        return p

    def line(self, log, prefix, timeout=10):
        end = time.time() + timeout
        while time.time() < end:
            with open(os.path.join(self.work, log)) as f:
                for text in f:
                    if text.startswith(prefix):
                        return text[len(prefix):].strip()
            time.sleep(0.05)
        raise SystemExit("no '%s' in %s" % (prefix, log))

    def close(self):
        self.poller.stop = True
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(20)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()

    def app(self, data, args, log):
        env = dict(os.environ, DISPLAY=self.display, XDG_DATA_HOME=data + "/data", XDG_CONFIG_HOME=data + "/config",
                   XDG_CACHE_HOME=data + "/cache", PELORA_SECRETS_KEYRING="0")
        return self.spawn([os.path.join(self.build, "bin/pelora"), "--draw-stats", "1"] + args, log, env=env)

    def click(self, x, y, then=0.0):
        self.xdotool("mousemove", str(x), str(y), "click", "1")
        time.sleep(then)

    def xdotool(self, *args):
        subprocess.run(["xdotool"] + list(args), check=True, env=dict(os.environ, DISPLAY=self.display))

    def recorder(self, command):
        """Sends one line to the simulated recorder's control port; its answer."""
        with socket.create_connection(("127.0.0.1", self.control), timeout=10) as s:
            s.sendall((command + "\n").encode())
            answer = s.makefile().readline().strip()
        if not answer.startswith("ok"):
            raise SystemExit("recorder: %s: %s" % (command, answer))
        return answer

    def measure(self, route, log, since, areas, timeout=60):
        """Waits until every area's first picture is logged, shown and moved."""
        path = os.path.join(self.work, log)
        end = time.time() + timeout
        while time.time() < end:
            time.sleep(0.5)
            firsts = first_pictures(path, since)
            if all(k in firsts and shown_and_moved(self.poller.history(k), firsts[k])[1] is not None for k in areas):
                break
        firsts = first_pictures(path, since)
        for k in areas:
            grabs = self.poller.history(k)
            shown, moved = shown_and_moved(grabs, firsts[k]) if k in firsts else (None, None)
            if moved is None:
                print("%-20s %-8s %s" % (route, k, "no first picture" if k not in firsts else "not shown or still"))
                self.results.append((route, None, None))
                continue
            t0 = firsts[k]
            mid = lambda i: (grabs[i][0] + grabs[i][1]) / 2 - t0
            gap = grabs[shown][0] - grabs[max(shown - 1, 0)][0]
            stale = any(g[2] for g in grabs if g[1] < t0)
            self.results.append((route, mid(shown), gap))
            print("%-20s %-8s t1-t0 %5.0f ms (grab gap %3.0f ms), moved at %5.0f ms%s" % (
                route, k, mid(shown) * 1000, gap * 1000, mid(moved) * 1000,
                "; a picture showed BEFORE t0" if stale else ""), flush=True)

    def route(self, name, log, areas, act):
        self.poller.watch(areas)
        since = time.time()
        act()
        self.measure(name, log, since, areas)

    def data_folder(self, name):
        """A fresh data folder whose demo device is the bench's recorder."""
        data = os.path.join(self.work, name)
        os.makedirs(os.path.join(data, "data", "pelora"))
        with open(os.path.join(data, "data", "pelora", "settings.plist"), "wb") as f:
            plistlib.dump({"STORAGE_DEMO_DEVICE_PORT": self.web}, f)
        return data

    def run(self, n):
        data = self.data_folder("data%d" % n)
        log = "app%d.out" % n
        app = None

        def launch(args, log):
            nonlocal app
            app = self.app(data, args, log)

        try:
            self.route("launch --live demo", log, LIVE, lambda: launch(["--live", "demo"], log))
            self.click(22, 42, 1.5)     # the side menu
            self.click(110, 183, 2)     # remote playback
            self.click(160, 230, 2)     # "tap to add a playback video": the channel chooser
            self.click(18, 92, 1.5)     # the demo device's channels
            self.click(100, 200, 2)     # Lobby: the time picker
            self.route("playback", log, PLAYBACK, lambda: self.click(235, 479))  # OK
            self.click(22, 42, 1.5)
            self.route("menu back to live", log, LIVE, lambda: self.click(110, 133))
            self.click(96, 533, 5)      # record 5 s
            self.click(96, 533, 3)
            self.click(22, 42, 1.5)
            self.click(110, 283, 3)     # local files
            self.route("local video", log, FILE, lambda: self.click(55, 180))  # the newest video
        finally:
            if app:
                app.terminate()
                app.wait(20)
        for name, args in (("relaunch --live demo", ["--live", "demo"]), ("relaunch plain", [])):
            log = "app%d-%s.out" % (n, name.split()[-1])
            app = None
            try:
                self.route(name, log, LIVE, lambda: launch(args, log))
            finally:
                if app:
                    app.terminate()
                    app.wait(20)
        more_routes.run(self, n)


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(root, "build/release"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--pause-ms", type=float, default=5, help="pause between screenshots")
    ap.add_argument("--cores", default=",".join(map(str, sorted(os.sched_getaffinity(0)))),
                    help="cores of the app, the X server and the recorder (default: this process's)")
    ap.add_argument("--keep", action="store_true", help="keep the work folder (logs) and print its path")
    a = ap.parse_args()
    work = tempfile.mkdtemp(prefix="first-picture.")
    bench = Bench(os.path.abspath(a.build), a.cores, work, a.pause_ms / 1000)
    bench.poller.start()
    try:
        for n in range(a.runs):
            bench.run(n)
    finally:
        bench.close()
    print("\n%-20s %7s %9s %8s %s" % ("route", "windows", "median ms", "worst ms", "grab gap median/worst ms"))
    for route in dict.fromkeys(r for r, _, _ in bench.results):
        dts = [d for r, d, _ in bench.results if r == route and d is not None]
        gaps = [g for r, d, g in bench.results if r == route and d is not None]
        failed = sum(1 for r, d, _ in bench.results if r == route and d is None)
        if dts:
            print("%-20s %7d %9.0f %8.0f %6.0f/%.0f%s" % (
                route, len(dts), statistics.median(dts) * 1000, max(dts) * 1000, statistics.median(gaps) * 1000,
                max(gaps) * 1000, "  (%d not shown)" % failed if failed else ""))
        else:
            print("%-20s none shown" % route)
    c, g = sorted(bench.poller.costs), sorted(bench.poller.gaps)
    print("screenshots: %d, each %.1f ms (median; p95 %.1f), one every %.1f ms (median; p95 %.1f, max %.1f)" % (
        len(c), c[len(c) // 2] * 1000, c[int(len(c) * .95)] * 1000, g[len(g) // 2] * 1000, g[int(len(g) * .95)] * 1000,
        g[-1] * 1000))
    if a.keep:
        print("work folder: " + work)
    else:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
