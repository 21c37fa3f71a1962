// The share sheet on a real X server: a screenshot taken through X (not our
// own rendering) shows the six platform icons in the order given.
#include <gtest/gtest.h>

#include "common/testing/test_support.h"
#include "platform/media/testing/xvfb.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/ui/share/share_kit.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/application.h"
#include "platform/ui/view/screen.h"

namespace pelora::ui {
namespace {

TEST(ShareSheetOnX, ScreenshotShowsTheSixIconsInOrder) {
  auto* server = &media::testing::Xvfb::shared();
  // Both skips guard the environment: the test needs a running X server and ImageMagick's import
  // to capture it.
  if (!server->ok()) GTEST_SKIP() << "Xvfb did not start";
  if (!pelora::testing::have_program("import")) GTEST_SKIP() << "no ImageMagick";
  Driver driver;
  auto window = std::make_shared<Window>();
  auto page = std::make_shared<ViewController>();
  window->make_key_and_visible();
  set_root_view_controller(*window, page);
  ShareKit& kit = ShareKit::shared();
  // The kit is a shared singleton, so it is reset before use and again at the end to leave no open
  // sheet to other tests.
  kit.reset();
  const std::vector<SharePlatform> order = {SharePlatform::email,          SharePlatform::wechat_session,
                                            SharePlatform::sms,            SharePlatform::qq,
                                            SharePlatform::wechat_timeline, SharePlatform::weibo};
  kit.present_sheet(*page, {"", "文件分享", Image(), order}, nullptr);
  ASSERT_TRUE(kit.sheet_open());
  // Advancing the manual clock 300 ms lets the sheet's presentation run.
  driver.advance(300);

  pelora::testing::TempDir dir;
  const std::string shot = dir.file("sheet.png");
  // Retried until import succeeds; each try settles first, so the latest frame is on the X server
  // before the root window is captured.
  ASSERT_TRUE(pelora::testing::wait_until([&] {
    driver.settle();
    return pelora::testing::run({"import", "-display", server->display(), "-window", "root", shot}) == 0;
  }));
  const Image img = Image::from_file(shot);
  ASSERT_FALSE(img.empty());

  // Each icon's top edge, in the middle, shows its platform's colour; the
  // chat ones are drawn at 40 % over the sheet's grey.
  View* panel = driver.find_tag(ShareKit::kPanelTag);
  ASSERT_NE(panel, nullptr);
  const Rect sheet = kit.sheet_window()->frame();
  const Color colours[] = {Color::from_hex("#3cb034"), Color::from_hex("#2f9e8f"), Color::from_hex("#3a8fd9"),
                           Color::from_hex("#e0603a"), Color::from_hex("#5ac35a"), Color::from_hex("#4a96e5")};
  const Color grey = Color::rgb(244, 244, 244);
  for (size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE(share_platform_name(order[i]));
    View* cell = driver.find_tag(ShareKit::kPlatformTag + static_cast<int>(order[i]));
    ASSERT_NE(cell, nullptr);
    const Rect f = cell->frame();
    // Three cells per row, 96 points apart: i = 4 is column 1 and row 1, at x = width / 3 and y =
    // 16 + 96 = 112.
    EXPECT_NEAR(f.origin.x, static_cast<double>(i % 3) * sheet.width() / 3, 0.5) << "in the order given";
    EXPECT_NEAR(f.origin.y, 16 + static_cast<double>(i / 3) * 96, 0.5);
    // The point 8 points below the cell's top, at its middle, in window points; adding the sheet
    // window's origin gives root-screen points for the pixel lookup.
    const Point top = panel->convert_point_to({f.origin.x + f.width() / 2, f.origin.y + 8}, nullptr);
    const Color px = img.pixel(Screen::to_pixels(sheet.origin.x + top.x), Screen::to_pixels(sheet.origin.y + top.y));
    const bool usable = order[i] == SharePlatform::sms || order[i] == SharePlatform::email;
    // The colour table is indexed by the platform's enum value, not by position in `order`.
    const Color& c = colours[static_cast<int>(order[i])];
    // Only sms and email are drawn opaque; wechat_session, for one, expects 0.4 × its colour + 0.6
    // × grey.
    const double a = usable ? 1.0 : 0.4;
    // Channels run 0 to 1, so 0.06 allows about 15 of 255.
    EXPECT_NEAR(px.r, a * c.r + (1 - a) * grey.r, 0.06);
    EXPECT_NEAR(px.g, a * c.g + (1 - a) * grey.g, 0.06);
    EXPECT_NEAR(px.b, a * c.b + (1 - a) * grey.b, 0.06);
  }
  kit.reset();
  set_root_view_controller(*window, nullptr);
}

}  // namespace
}  // namespace pelora::ui
