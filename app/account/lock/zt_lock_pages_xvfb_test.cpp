// The pattern check page in a real window on an X server, photographed
// through X (not our own rendering): nine rings at the computed centres;
// after 1-2-3 is drawn, the blue dots in those circles and the line between them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <functional>
#include <string>

#include "app/account/lock/zt_lock_pages.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/storage/zt_lock_secret.h"
#include "common/testing/test_support.h"
#include "platform/media/testing/xvfb.h"
#include "platform/runtime/paths/paths.h"
#include "platform/ui/screens/navigation_controller.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

bool near(ui::Color a, ui::Color b, double tolerance = 0.08) {
  return std::abs(a.r - b.r) < tolerance && std::abs(a.g - b.g) < tolerance && std::abs(a.b - b.b) < tolerance;
}

TEST(LockPagesOnX, ThePatternCheckPageShowsTheRingsAndTheDrawnPattern) {
  auto* server = &media::testing::Xvfb::shared();
  if (!server->ok()) GTEST_SKIP() << "Xvfb did not start";
  if (!pelora::testing::have_program("import")) GTEST_SKIP() << "no ImageMagick";
  setenv("PELORA_SECRETS_KEYRING", "0", 1);
  pelora::testing::TempDir dir;
  platform::set_paths_root(dir.path());
  ui::Screen::configure({320, 568}, 2);  // a one-point line covers whole pixels
  ui::Driver driver;
  platform::Settings& store = ZTAppStorage::sharedInstance().store();
  store.set(kPasswordType, platform::Value(int64_t{kPasswordTypeGesture}));
  ASSERT_TRUE(ZTLockSecret::store(store, "1235789", ZTLockSecret::kMinIterations));
  registerLockScenes();

  auto check = std::make_shared<ZTGeustruePWDCheckViewController>();
  auto nav = std::make_shared<ZTBaseNavigationController>(check);
  auto window = std::make_shared<ui::Window>();
  ui::set_root_view_controller(*window, nav);
  window->make_key_and_visible();
  driver.advance(300);
  GesturePwdView& pad = *check->maxPWDView;

  // Screen pixels of a point of the pad (the window sits at the screen's origin).
  const ui::Rect win = window->frame();
  auto pixel = [&](const ui::Image& img, ui::Point p) {
    const ui::Point w = pad.convert_point_to(p, nullptr);
    return img.pixel(ui::Screen::to_pixels(win.x() + w.x), ui::Screen::to_pixels(win.y() + w.y));
  };
  auto shoot = [&](const std::string& name, const std::function<std::string(const ui::Image&)>& missing) {
    return server->photograph_until(dir.file(name), [&] { driver.settle(); }, missing);
  };
  const ui::Color face{74 / 255.0, 89 / 255.0, 105 / 255.0, 1}, blue{72 / 255.0, 162 / 255.0, 1, 1};
  for (int n = 1; n <= 9; ++n)
    EXPECT_EQ(pad.getPointByNumber(n), (ui::Point{26.0 + (n - 1) % 3 * 89, 26.0 + (n - 1) / 3 * 89})) << n;

  EXPECT_EQ(shoot("before.png",
                  [&](const ui::Image& img) {
                    std::string out;
                    for (int n = 1; n <= 9; ++n) {
                      const ui::Point c = pad.getPointByNumber(n);
                      const std::string at = " circle " + std::to_string(n);
                      if (!near(pixel(img, c), face)) out += at + ": no face at the centre";
                      // The white ring lies between radius 25 and 26 on every side.
                      for (ui::Point d : {ui::Point{25.5, 0}, ui::Point{-25.5, 0}, ui::Point{0, 25.5}, ui::Point{0, -25.5}})
                        if (!near(pixel(img, {c.x + d.x, c.y + d.y}), ui::Color::white(), 0.2)) out += at + ": no ring";
                      if (near(pixel(img, {c.x + 30, c.y + 30}), face)) out += at + ": face outside the ring";
                    }
                    return out;
                  }),
            "");

  // 1-2-3 with the finger still down on 3.
  const ui::Point one = pad.getPointByNumber(1), three = pad.getPointByNumber(3);
  driver.press(pad.convert_point_to(one, nullptr));
  for (int step = 1; step <= 6; ++step)
    driver.move_to(pad.convert_point_to({one.x + (three.x - one.x) * step / 6, one.y}, nullptr));
  driver.advance(100);
  EXPECT_EQ(pad.password(), "123");
  EXPECT_EQ(shoot("after.png",
                  [&](const ui::Image& img) {
                    std::string out;
                    for (int n = 1; n <= 9; ++n)  // a dot only in joined circles
                      if (near(pixel(img, pad.getPointByNumber(n)), blue) != (n <= 3))
                        out += " dot of circle " + std::to_string(n);
                    for (double x : {57.0, 84.0, 146.0, 173.0})  // the line between the rings of 1, 2 and 3
                      if (!near(pixel(img, {x, one.y}), blue, 0.12)) out += " line at " + std::to_string(x);
                    if (near(pixel(img, {57, one.y + 4}), blue)) out += " a thick line";
                    return out;
                  }),
            "");
  driver.release();
  driver.advance(500);
  ui::set_root_view_controller(*window, nullptr);
  window->set_hidden(true);
}

}  // namespace
}  // namespace pelora::app
