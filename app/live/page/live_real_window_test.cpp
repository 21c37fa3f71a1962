// The app in a real X window: tools/demo/run-app opens `pelora` on the demo
// device's live page against the simulated recorder. Two screenshots 1 s
// apart show four moving pictures in the 4-grid; in PTZ mode the first
// window alone with its eight direction marks, each its own arrow, and the
// PTZ tool bar, then the zoom strip, then the preset picker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/testing/test_support.h"
#include "platform/ui/testing/screenshot_measures.h"
#include "platform/ui/view/application.h"
#include "platform/ui/view/image.h"

namespace {

using pelora::ui::Color;
using pelora::ui::Image;

// The picture area of each window of the 4-grid on the 320 x 568 screen
// (scale 1): items 158 x 142.7 from (1, 100.6), 2 apart, each with a
// one-point rim and a name line as tall as its font's line (about 21 points)
// under its picture.
struct Area {
  int x, y, w, h;
};
constexpr Area kCells[] = {{6, 106, 150, 112}, {166, 106, 150, 112}, {6, 250, 150, 112}, {166, 250, 150, 112}};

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
    EXPECT_GT(pelora::ui::testing::pictureChange(first, second, a), 0.5) << "the picture did not move";
  }
  if (const char* keep = std::getenv("PELORA_LIVE_SCREENSHOT")) {
    std::ifstream in(dir.file("shot2.png"), std::ios::binary);
    std::ofstream(keep, std::ios::binary) << in.rdbuf();
  }
}

// PTZ mode on the 320 x 568 screen at scale 1: the one window's picture
// (inside its rim, above its name line), its eight 24-point direction marks
// at the picture's corners and edge middles, the PTZ tool bar's three
// buttons (70 points in thirds of the bar at 428), the strip (154 x 44, 84
// points above the grid's bottom) and the picker (250 x 245 at 183).
constexpr Area kPtzPicture{30, 130, 260, 220};
constexpr Area kMarks[] = {{2, 102, 24, 24},   {148, 102, 24, 24}, {294, 102, 24, 24}, {2, 227, 24, 24},
                           {294, 227, 24, 24}, {2, 353, 24, 24},   {148, 353, 24, 24}, {294, 353, 24, 24}};
constexpr Area kZoomButton{41, 451, 24, 24}, kFocusButton{148, 451, 24, 24}, kPresetButton{255, 451, 24, 24};
constexpr Area kToolBar{0, 430, 320, 66};
constexpr Area kStrip{85, 310, 150, 40};
constexpr Area kPicker{35, 183, 250, 245};

// Pixels within 14 of a colour (0..255 a channel): the drawings' grey
// #6b6b6b and blue #4a96e5.
int countNear(const Image& shot, const Area& a, int r, int g, int b) {
  int n = 0;
  for (int y = a.y; y < a.y + a.h; ++y)
    for (int x = a.x; x < a.x + a.w; ++x) {
      const Color c = shot.pixel(x, y);
      if (std::fabs(c.r * 255 - r) < 14 && std::fabs(c.g * 255 - g) < 14 && std::fabs(c.b * 255 - b) < 14) ++n;
    }
  return n;
}
// A direction mark's drawing: the white of its arrow within the dark disc
// it lies on (the picture around it left out).
std::vector<bool> markDrawing(const Image& shot, const Area& m) {
  std::vector<bool> ink;
  const double cx = m.x + m.w / 2.0, cy = m.y + m.h / 2.0;
  for (int y = m.y; y < m.y + m.h; ++y)
    for (int x = m.x; x < m.x + m.w; ++x) {
      const Color c = shot.pixel(x, y);
      const bool inDisc = std::hypot(x + 0.5 - cx, y + 0.5 - cy) < m.w * 0.42;
      ink.push_back(inDisc && std::min({c.r, c.g, c.b}) > 0.85);
    }
  return ink;
}
int markPixels(const Image& shot) {
  int n = 0;
  for (const Area& m : kMarks) n += pelora::ui::testing::inkPixels(markDrawing(shot, m));
  return n;
}

TEST(LivePageRealWindow, PtzModeShowsOneMovingWindowWithMarksThenTheStripThenThePicker) {
  pelora::testing::TempDir dir;
  runCheck(dir, true);
  if (::testing::Test::HasFatalFailure()) return;
  const Image grid = Image::from_file(dir.file("shot2.png"));
  const Image ptz1 = Image::from_file(dir.file("ptz1.png"));
  const Image ptz2 = Image::from_file(dir.file("ptz2.png"));
  const Image zoom = Image::from_file(dir.file("zoom.png"));
  const Image preset = Image::from_file(dir.file("preset.png"));
  for (const Image* shot : {&grid, &ptz1, &ptz2, &zoom, &preset}) ASSERT_GE(shot->pixel_width(), 320);

  // PTZ mode: one window, playing, with its marks; the tool bar's three
  // buttons where the layout row was.
  EXPECT_GT(stats(ptz1, kPtzPicture).spread, 20) << "a plain or loading window";
  EXPECT_GT(pelora::ui::testing::pictureChange(ptz1, ptz2, kPtzPicture), 0.5) << "the picture did not move";
  // Each mark draws its own arrow: no two alike.
  const char* const direction[] = {"left-up", "up", "right-up", "left", "right", "left-down", "down", "right-down"};
  for (int i = 0; i < 8; ++i) {
    const auto a = markDrawing(ptz1, kMarks[i]);
    EXPECT_GT(pelora::ui::testing::inkPixels(a), 20) << "no " << direction[i] << " mark";
    for (int j = i + 1; j < 8; ++j)
      EXPECT_GT(pelora::ui::testing::drawingDifference(a, markDrawing(ptz1, kMarks[j])), 0.3)
          << "the " << direction[i] << " mark looks like the " << direction[j] << " mark";
  }
  EXPECT_NEAR(stats(ptz1, {0, 432, 16, 60}).mean, 245, 6) << "the PTZ tool bar's grey";
  for (const Area& b : {kZoomButton, kFocusButton, kPresetButton})
    EXPECT_GT(countNear(ptz1, b, 0x6b, 0x6b, 0x6b), 20) << "a PTZ tool bar button at " << b.x;
  EXPECT_GT(pelora::ui::testing::pictureChange(grid, ptz1, kToolBar), 2) << "the layout row still shows";

  // Zoom: the strip on its light panel, the zoom button in its selected
  // (second) image, the marks gone.
  EXPECT_GT(stats(zoom, kStrip).mean, 200) << "no strip";
  EXPECT_LT(stats(ptz1, kStrip).mean, 200) << "the strip showed before zoom";
  EXPECT_GT(pelora::ui::testing::pictureChange(ptz1, zoom, kZoomButton), 3) << "the zoom button kept its normal image";
  EXPECT_GT(countNear(zoom, kZoomButton, 0x4a, 0x96, 0xe5), 20) << "the zoom button is not in its selected image";
  EXPECT_LT(markPixels(zoom), markPixels(ptz1) / 4) << "the marks stayed";

  // Preset: the picker with its light title bar and three wheels of digits.
  EXPECT_NEAR(stats(preset, {kPicker.x + 10, kPicker.y + 5, kPicker.w - 20, 8}).mean, 247, 6) << "no picker title";
  for (int w = 0; w < 3; ++w) {
    const Area wheel{kPicker.x + w * kPicker.w / 3 + 10, kPicker.y + 41, kPicker.w / 3 - 20, kPicker.h - 82};
    EXPECT_GT(stats(preset, wheel).spread, 15) << "wheel " << w << " shows no digits";
  }
  EXPECT_GT(countNear(preset, kPresetButton, 0x4a, 0x96, 0xe5), 20) << "the preset button is not selected";
  if (const char* keep = std::getenv("PELORA_PTZ_SCREENSHOTS")) {
    for (const char* name : {"ptz1.png", "zoom.png", "preset.png"}) {
      std::ifstream in(dir.file(name), std::ios::binary);
      std::ofstream(std::string(keep) + "/" + name, std::ios::binary) << in.rdbuf();
    }
  }
}

}  // namespace
