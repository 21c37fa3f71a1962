// The push switches in a real window on an X server, photographed through
// X: each switch's knob shows the app's colour of its state, green when on
// and grey when off, also right after the user flips it.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "app/account/push/zt_push_setting_view_controller.h"
#include "app/foundation/manager/testing/manager_fixture.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "common/testing/test_support.h"
#include "platform/media/testing/xvfb.h"
#include "platform/runtime/paths/paths.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

bool near(ui::Color a, ui::Color b, double tolerance) {
  return std::abs(a.r - b.r) < tolerance && std::abs(a.g - b.g) < tolerance && std::abs(a.b - b.b) < tolerance;
}

class PushSwitchesRealWindow : public ManagerFixture {};

TEST_F(PushSwitchesRealWindow, KnobsShowGreenWhenOnAndGreyWhenOffAlsoAfterAFlip) {
  auto* server = &media::testing::Xvfb::shared();
  if (!server->ok()) GTEST_SKIP() << "Xvfb did not start";
  if (!pelora::testing::have_program("import")) GTEST_SKIP() << "no ImageMagick";
  ui::Driver driver;
  platform::set_paths_root(dir.path());
  ui::Screen::configure({320, 568}, 1);
  const auto on = store(6001, "admin", "admin", 1);
  store(6002, "admin", "admin", 1);
  manager->initDeviceList();
  ZTAppStorage::sharedInstance().writePushDictionary({{std::to_string(on.rowid), platform::Value(true)}});

  auto page = std::make_shared<ZTPushSettingViewController>();
  page->manager = manager.get();
  auto nav = std::make_shared<ZTBaseNavigationController>(page, kPushSettingScene);
  auto window = std::make_shared<ui::Window>();
  ui::set_root_view_controller(*window, nav);
  window->make_key_and_visible();
  driver.advance(300);
  ASSERT_EQ(page->tableView->number_of_rows(0), 2);
  const auto row = [&](int i) { return dynamic_cast<ZTVideoRowTableViewCell*>(page->tableView->cell_for_row({0, i})); };

  // Where each row's knob is drawn for its state, and whether it shows the colour of that state.
  const ui::Rect win = window->frame();
  const ui::Color green = ui::Color::from_hex("#35ce00"), grey = ui::Color::from_hex("#aaaaaa");
  const auto knobs = [&](const ui::Image& img) {
    std::string wrong;
    for (int i = 0; i < 2; ++i) {
      ZTVideoRowTableViewCell* cell = row(i);
      if (!cell) return std::string("no row");
      ZTBaseSwitch& sw = *cell->switchButton;
      const ui::Rect b = sw.bounds();
      const ui::Point centre{sw.is_on() ? b.width() - b.height() / 2 : b.height() / 2, b.height() / 2};
      const ui::Point p = sw.convert_point_to(centre, nullptr);
      const ui::Color c = img.pixel(ui::Screen::to_pixels(win.x() + p.x), ui::Screen::to_pixels(win.y() + p.y));
      if (!near(c, sw.is_on() ? green : grey, 0.08)) wrong += " row " + std::to_string(i);
    }
    return wrong;
  };
  ASSERT_TRUE(row(0)->switchButton->is_on());
  ASSERT_FALSE(row(1)->switchButton->is_on());
  EXPECT_EQ(server->photograph_until(dir.file("switches.png"), [&] { driver.settle(); }, knobs), "");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(row(i)->switchButton->shadow_color().a, 0) << "the knob casts no shadow";

  // The user turns the second one on: stored at once, and its knob turns green.
  driver.tap(row(1)->switchButton.get());
  driver.advance(100);
  ASSERT_TRUE(row(1)->switchButton->is_on());
  EXPECT_EQ(server->photograph_until(dir.file("flipped.png"), [&] { driver.settle(); }, knobs), "");

  ui::set_root_view_controller(*window, nullptr);
  window->set_hidden(true);
}

}  // namespace
}  // namespace pelora::app
