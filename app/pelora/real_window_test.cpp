// The app in a real X window: on a first launch the start screen shows its
// title bar and, below it, the first introduction picture, as a screenshot
// of the X server sees it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "common/testing/test_support.h"
#include "platform/ui/testing/screenshot_measures.h"
#include "platform/ui/view/application.h"
#include "platform/ui/view/image.h"

namespace {

using pelora::ui::Color;
using pelora::ui::Image;

constexpr int kWidth = 320, kHeight = 568, kTitleBar = 64;

// Mean distance (0..255 per channel) between the screenshot below the title
// bar and the picture drawn there from its top at half its pixel size (the
// screen's points), over a grid.
double meanDistance(const Image& shot, const Image& picture) {
  double sum = 0;
  int n = 0;
  for (int gy = 0; gy < 28; ++gy) {
    for (int gx = 0; gx < 16; ++gx) {
      const int x = kWidth * (2 * gx + 1) / 32, y = (kHeight - kTitleBar) * (2 * gy + 1) / 56;
      const Color a = shot.pixel(x, kTitleBar + y);
      const Color b = picture.pixel(2 * x, 2 * y);
      sum += (std::fabs(a.r - b.r) + std::fabs(a.g - b.g) + std::fabs(a.b - b.b)) * 255 / 3;
      ++n;
    }
  }
  return sum / n;
}

TEST(PeloraRealWindow, FirstLaunchShowsTheStartScreenInAnXWindow) {
  const char* src = std::getenv("PELORA_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  pelora::ui::Application::ensure_headless();
  pelora::testing::TempDir dir;
  std::string out;
  const int rc = pelora::testing::run({"xvfb-run", "-a", "-s", "-screen 0 480x700x24",
                                       std::string(src) + "/app/pelora/real_window_check.sh", PELORA_APP,
                                       dir.file("shot.png"), dir.file("app.log"), dir.file("home")},
                                      &out, true);
  std::ifstream log(dir.file("app.log"));
  std::stringstream app;
  app << log.rdbuf();
  ASSERT_EQ(rc, 0) << out << "\n" << app.str();
  // The launch ran to its end before the window showed.
  EXPECT_NE(app.str().find("launch: reachability"), std::string::npos) << app.str();
  // Every page the sections register has its place in the scene table.
  EXPECT_EQ(app.str().find("in storyboard"), std::string::npos) << app.str();

  const Image shot = Image::from_file(dir.file("shot.png"));
  const Image intro = Image::from_file(PELORA_INTRO_PICTURE);
  ASSERT_GE(shot.pixel_width(), kWidth);
  ASSERT_GT(intro.pixel_width(), 0);
  EXPECT_LT(meanDistance(shot, intro), 8) << "the window does not show the first introduction picture";
  // The title bar in the theme's blue, with the app's name in its middle in
  // letters that stand out from it.
  const Color bar = shot.pixel(20, 30);
  EXPECT_GT(bar.b, bar.r + 0.3) << "not the theme's blue";
  EXPECT_GT(pelora::ui::testing::pixelsStandingOut(shot, {130, 32, 60, 20}, bar, 3.0), 12) << "no title drawn";
  // Outside the window the X server's screen stays black.
  const Color outside = shot.pixel(400, 650);
  EXPECT_LT(outside.r + outside.g + outside.b, 0.1);
  if (const char* keep = std::getenv("PELORA_APP_SCREENSHOT")) {
    std::ifstream in(dir.file("shot.png"), std::ios::binary);
    std::ofstream(keep, std::ios::binary) << in.rdbuf();
  }
}

}  // namespace
