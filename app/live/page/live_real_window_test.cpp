// The app in a real X window: tools/demo/run-app opens `pelora` on the demo
// device's live page against the simulated recorder. Two screenshots 1 s
// apart show four moving pictures in the 4-grid.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/testing/test_support.h"
#include "platform/ui/view/application.h"
#include "platform/ui/view/image.h"

namespace {

using pelora::ui::Color;
using pelora::ui::Image;

// The picture area of each window of the 4-grid on the 320 x 568 screen
// (scale 1): items 158 x 142.7 from (1, 100.6), 2 apart, each with a
// one-point rim and a 13-point name line under its picture.
struct Area {
  int x, y, w, h;
};
constexpr Area kCells[] = {{6, 106, 150, 120}, {166, 106, 150, 120}, {6, 250, 150, 120}, {166, 250, 150, 120}};

struct Stats {
  double spread;  // standard deviation of the grey level, 0..255
  double mean;
};

Stats stats(const Image& shot, const Area& a) {
  double sum = 0, sum2 = 0;
  int n = 0;
  for (int y = a.y; y < a.y + a.h; y += 2)
    for (int x = a.x; x < a.x + a.w; x += 2) {
      const Color c = shot.pixel(x, y);
      const double g = (c.r + c.g + c.b) * 255 / 3;
      sum += g;
      sum2 += g * g;
      ++n;
    }
  const double mean = sum / n;
  return {std::sqrt(std::max(0.0, sum2 / n - mean * mean)), mean};
}

// Mean absolute difference (0..255 per channel) between two shots over an area.
double change(const Image& a, const Image& b, const Area& r) {
  double sum = 0;
  int n = 0;
  for (int y = r.y; y < r.y + r.h; y += 2)
    for (int x = r.x; x < r.x + r.w; x += 2) {
      const Color p = a.pixel(x, y), q = b.pixel(x, y);
      sum += (std::fabs(p.r - q.r) + std::fabs(p.g - q.g) + std::fabs(p.b - q.b)) * 255 / 3;
      ++n;
    }
  return sum / n;
}

// Runs live_window_check.sh (with PTZ screenshots into the folder when
// asked); a fatal failure with the run's log when it fails.
void runCheck(const pelora::testing::TempDir& dir, bool ptz) {
  const char* src = std::getenv("PELORA_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  pelora::ui::Application::ensure_headless();
  std::vector<std::string> args = {"xvfb-run", "-a", "-s", "-screen 0 480x700x24",
                                   std::string(src) + "/app/live/page/live_window_check.sh", src, PELORA_BUILD_DIR,
                                   dir.file("shot1.png"), dir.file("shot2.png"), dir.file("run.log"), dir.file("home")};
  if (ptz) args.push_back(dir.path());
  std::string out;
  const int rc = pelora::testing::run(args, &out, true);
  std::ifstream log(dir.file("run.log"));
  std::stringstream run;
  run << log.rdbuf();
  ASSERT_EQ(rc, 0) << out << "\n" << run.str();
}

TEST(LivePageRealWindow, FourMovingPicturesInTheFourGrid) {
  pelora::testing::TempDir dir;
  runCheck(dir, false);
  if (::testing::Test::HasFatalFailure()) return;

  const Image first = Image::from_file(dir.file("shot1.png"));
  const Image second = Image::from_file(dir.file("shot2.png"));
  ASSERT_GE(first.pixel_width(), 320);
  ASSERT_GE(second.pixel_width(), 320);
  for (const Area& a : kCells) {
    SCOPED_TRACE(std::to_string(a.x) + "," + std::to_string(a.y));
    for (const Image* shot : {&first, &second}) {
      const Stats s = stats(*shot, a);
      // A window still loading shows its spinner on dark grey (spread about 11).
      EXPECT_GT(s.spread, 20) << "a plain or loading window";
      // Not the renderer's clear light grey (nor the page's) over the whole area.
      EXPECT_FALSE(s.spread < 8 && s.mean > 200) << "the clear grey";
    }
    EXPECT_GT(change(first, second, a), 0.5) << "the picture did not move";
  }
  if (const char* keep = std::getenv("PELORA_LIVE_SCREENSHOT")) {
    std::ifstream in(dir.file("shot2.png"), std::ios::binary);
    std::ofstream(keep, std::ios::binary) << in.rdbuf();
  }
}

}  // namespace

// The X and Qt start-up in this process keep fontconfig's and D-Bus's
// configuration for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }
