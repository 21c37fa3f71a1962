// The program `pelora` itself in a window of the test program's private X
// server, as a user runs it: its data folders in a folder of the test's own,
// its demo device the simulated recorder with the demo recorder's four named
// channels behind its probe pages, both on ports the peers picked, named to
// the app through the demo device settings before its first launch.
// xdotool moves the pointer and clicks; the screen is judged from
// screenshots that X takes. The app quits by itself after a while, so a test
// that aborts leaves nothing behind for long (10 minutes at most).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/foundation/startup/zt_app_delegate.h"
#include "common/testing/test_support.h"
#include "devsdk/src/api/test/api_peers.h"
#include "platform/media/testing/xvfb.h"
#include "platform/runtime/data/value.h"
#include "platform/runtime/settings/settings.h"
#include "platform/ui/testing/screenshot_measures.h"
#include "platform/ui/view/image.h"

namespace pelora::app::demotest {

// The demo recorder's configuration, the one tools/demo/run-app starts.
inline std::string demoRecorderConfig() {
  return pelora::testing::source_dir() + "/tools/demo/demo-recorder.conf";
}

// An area of the screen in pixels (the window sits at the screen's origin
// at scale 1, so points of the 320 x 568 screen).
struct Area {
  int x, y, w, h;
};

// The live page's 4-grid on the 320 x 568 screen: items 158 x 142.7 from
// (1, 100.6), two apart, filled column by column.
constexpr Area kItems[] = {{1, 101, 158, 142}, {1, 245, 158, 142}, {161, 101, 158, 142}, {161, 245, 158, 142}};
// The picture of an item: inside the one-point rim, above the name line (as
// tall as its 14-point font's line, about 21).
inline Area pictureOf(const Area& item) { return {item.x + 5, item.y + 5, item.w - 10, item.h - 31}; }

// Mean (0..255) of the grey level and its standard deviation over an area.
struct Grey {
  double mean, spread;
};
inline Grey grey(const ui::Image& shot, const Area& a) {
  double sum = 0, sum2 = 0;
  int n = 0;
  for (int y = a.y; y < a.y + a.h; y += 2)
    for (int x = a.x; x < a.x + a.w; x += 2) {
      const ui::Color c = shot.pixel(x, y);
      const double g = (c.r + c.g + c.b) * 255 / 3;
      sum += g;
      sum2 += g * g;
      ++n;
    }
  const double mean = n ? sum / n : 0;
  return {mean, std::sqrt(std::max(0.0, n ? sum2 / n - mean * mean : 0))};
}

// Pixels of an area within 14 (0..255 a channel) of a colour.
inline int countNear(const ui::Image& shot, const Area& a, int r, int g, int b) {
  int n = 0;
  for (int y = a.y; y < a.y + a.h; ++y)
    for (int x = a.x; x < a.x + a.w; ++x) {
      const ui::Color c = shot.pixel(x, y);
      if (std::fabs(c.r * 255 - r) < 14 && std::fabs(c.g * 255 - g) < 14 && std::fabs(c.b * 255 - b) < 14) ++n;
    }
  return n;
}

// The dark tool bars at the foot of the live and playback pages (#4a4a4a)
// and the centres of their buttons' drawings as the pages open (the live
// bar's sixth button lies out of sight to the right).
constexpr int kLiveToolBarY = 533, kPlaybackToolBarY = 544;
inline const std::vector<int> kLiveToolBarX{32, 96, 160, 224, 288}, kPlaybackToolBarX{40, 120, 200, 280};

// "" when the drawing centred at x, y lies on a dark tool bar and reads
// there: most of its ink stands out from the bar by a contrast ratio of at
// least 3:1 (anti-aliased edges fall short, so not all of it).
inline std::string toolBarIconProblem(const ui::Image& shot, int x, int y) {
  const ui::testing::PixelArea a{x - 16, y - 16, 32, 32};
  const ui::Color bar = ui::testing::commonColour(shot, a);
  const std::string at = " at " + std::to_string(x) + "," + std::to_string(y);
  if (std::fabs(bar.r * 255 - 0x4a) > 6 || std::fabs(bar.g * 255 - 0x4a) > 6 || std::fabs(bar.b * 255 - 0x4a) > 6)
    return " no dark tool bar" + at;
  const int ink = ui::testing::inkPixels(ui::testing::inkMask(shot, a, bar));
  const int legible = ui::testing::pixelsStandingOut(shot, a, bar, 3.0);
  if (ink < 30) return " no drawing" + at;
  if (legible * 2 < ink)
    return " " + std::to_string(legible) + " of " + std::to_string(ink) + " ink pixels at 3:1" + at;
  return "";
}

class DemoAppOnX : public ::testing::Test {
 protected:
  DemoAppOnX() : xvfb(&media::testing::Xvfb::shared()), rec({"--config", demoRecorderConfig()}) {}

  void SetUp() override {
    if (!xvfb->ok()) GTEST_SKIP() << "Xvfb did not start";
    for (const char* tool : {"import", "xdotool", "ffmpeg"})
      if (!pelora::testing::have_program(tool)) GTEST_SKIP() << tool << " missing";
    ASSERT_TRUE(rec.ok());
    // The app's folders, never the user's.
    setenv("XDG_DATA_HOME", home.file("data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.file("config").c_str(), 1);
    setenv("XDG_CACHE_HOME", home.file("cache").c_str(), 1);
    setenv("PELORA_SECRETS_KEYRING", "0", 1);
    setenv("LANGUAGE", "en_US", 1);
    settings().set(kStorageDemoDeviceAddress, platform::Value(std::string("127.0.0.1")));
    settings().set(kStorageDemoDevicePort, platform::Value(int64_t{rec.http_port()}));
  }
  void TearDown() override {
    if (app) app->terminate();
  }

  // The app's settings store, as the app reads it at its launch.
  platform::Settings& settings() {
    if (!settings_) settings_ = std::make_unique<platform::Settings>(home.file("data") + "/pelora/settings.plist");
    return *settings_;
  }

  // Starts the app with `args` and waits for its window, moved to the
  // screen's origin; a fatal failure with its log when it does not open.
  void launch(const std::vector<std::string>& args = {}) {
    ASSERT_TRUE(settings().synchronize());
    std::vector<std::string> argv = {PELORA_APP, "--seconds", "600"};
    argv.insert(argv.end(), args.begin(), args.end());
    app = std::make_unique<pelora::testing::Process>(argv, home.file("app.log"));
    std::string id;
    const bool open = pelora::testing::wait_until(
        [&] {
          if (!app->running()) return true;
          id.clear();
          pelora::testing::run({"xdotool", "search", "--onlyvisible", "--name", "^Pelora$"}, &id);
          return !id.empty();
        },
        pelora::testing::scaled(std::chrono::seconds(180)), std::chrono::milliseconds(100));
    ASSERT_TRUE(open && !id.empty()) << appLog();
    window = id.substr(0, id.find('\n'));
    // No window manager: the move is the server's at once, but a window
    // already at the origin never reports one, so no --sync.
    std::string geometry;
    ASSERT_TRUE(pelora::testing::wait_until(
        [&] {
          pelora::testing::run({"xdotool", "windowmove", window, "0", "0"});
          geometry.clear();
          pelora::testing::run({"xdotool", "getwindowgeometry", window}, &geometry);
          return geometry.find("Position: 0,0") != std::string::npos;
        },
        pelora::testing::scaled(std::chrono::seconds(10)), std::chrono::milliseconds(100)))
        << geometry;
  }

  std::string appLog() const { return pelora::testing::read_file(home.file("app.log")); }

  // A screenshot of the whole screen.
  ui::Image shot(const std::string& name) {
    const std::string path = home.file(name);
    if (pelora::testing::run({"import", "-display", xvfb->display(), "-window", "root", path}) != 0) return {};
    // PELORA_DEMO_SHOTS names a folder that keeps the last shot of each name.
    if (const char* keep = std::getenv("PELORA_DEMO_SHOTS"))
      pelora::testing::run({"cp", path, std::string(keep) + "/" + name});
    return ui::Image::from_file(path);
  }
  // Screenshots until `missing` finds nothing wrong (empty text); what it
  // found last otherwise. The shot is left in `out`.
  std::string shootUntil(const std::string& name, const std::function<std::string(const ui::Image&)>& missing,
                         ui::Image* out = nullptr, std::chrono::seconds limit = std::chrono::seconds(180)) {
    std::string last = "no screenshot";
    pelora::testing::wait_until(
        [&] {
          ui::Image img = shot(name);
          if (img.pixel_width() < 320) return false;
          last = missing(img);
          if (out) *out = img;
          return last.empty();
        },
        pelora::testing::scaled(limit), std::chrono::milliseconds(250));
    return last;
  }

  // Several clicks go as one burst of presses and releases: xdotool's own
  // --repeat sleeps between clicks, and on a loaded machine it can wake
  // after a double tap's interval has passed, when the app rightly sees two
  // taps.
  void click(int x, int y, int count = 1) {
    std::vector<std::string> args = {"xdotool"};
    moveTo(args, x, y);
    for (int i = 0; i < count; ++i) args.insert(args.end(), {"mousedown", "1", "mouseup", "1"});
    EXPECT_EQ(pelora::testing::run(args), 0);
  }
  // Presses at the first point, moves through the others and lets go at the last.
  void drag(const std::vector<std::pair<int, int>>& points) {
    std::vector<std::string> args = {"xdotool"};
    moveTo(args, points.front().first, points.front().second);
    args.insert(args.end(), {"mousedown", "1"});
    for (size_t i = 1; i < points.size(); ++i) {
      // Small steps, as a finger moves.
      const auto [x0, y0] = points[i - 1];
      const auto [x1, y1] = points[i];
      for (int s = 1; s <= 8; ++s) {
        moveTo(args, x0 + (x1 - x0) * s / 8, y0 + (y1 - y0) * s / 8);
        args.insert(args.end(), {"sleep", "0.03"});
      }
    }
    args.insert(args.end(), {"mouseup", "1"});
    EXPECT_EQ(pelora::testing::run(args), 0);
  }

  media::testing::Xvfb* xvfb;
  pelora::testing::TempDir home;
  pelora::apitest::Recorder rec;
  std::unique_ptr<pelora::testing::Process> app;
  std::string window;

 private:
  // Adds a move of the pointer to x, y that returns once X has moved it.
  // xdotool's --sync waits for the pointer to leave where it was, and when it
  // is at x, y already it polls for 15 s before giving up, so that move is
  // left out; the pointer goes nowhere but where these moves take it.
  void moveTo(std::vector<std::string>& args, int x, int y) {
    if (!pointer_) {
      std::string at;
      pelora::testing::run({"xdotool", "getmouselocation", "--shell"}, &at);
      int px = -1, py = -1;
      if (std::sscanf(at.c_str(), "X=%d Y=%d", &px, &py) == 2) pointer_ = std::make_pair(px, py);
    }
    if (pointer_ == std::make_pair(x, y)) return;
    args.insert(args.end(), {"mousemove", "--sync", std::to_string(x), std::to_string(y)});
    pointer_ = std::make_pair(x, y);
  }

  std::unique_ptr<platform::Settings> settings_;
  std::optional<std::pair<int, int>> pointer_;
};

}  // namespace pelora::app::demotest
