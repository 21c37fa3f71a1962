// The alarm events page in a real window on an X server, photographed
// through X: three unread events show their marks, and after mark read
// none does.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "app/account/alarms/testing/yard_event.h"
#include "app/account/alarms/zt_alarm_events_manager_view_controller.h"
#include "app/foundation/manager/testing/manager_fixture.h"
#include "app/foundation/shell/zt_root_view_controller.h"
#include "common/testing/test_support.h"
#include "platform/media/testing/xvfb.h"
#include "platform/runtime/paths/paths.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

// True when the red, green and blue channels each differ by less than the tolerance; alpha is not
// compared.
bool near(ui::Color a, ui::Color b, double tolerance) {
  return std::abs(a.r - b.r) < tolerance && std::abs(a.g - b.g) < tolerance && std::abs(a.b - b.b) < tolerance;
}

class AlarmEventsOnX : public ManagerFixture {};

TEST_F(AlarmEventsOnX, UnreadMarksShowUntilTheEventsAreMarkedRead) {
  auto* server = &media::testing::Xvfb::shared();
  // Skips instead of failing when no X server could be started or ImageMagick's import tool, which
  // takes the photographs, is missing.
  if (!server->ok()) GTEST_SKIP() << "Xvfb did not start";
  if (!pelora::testing::have_program("import")) GTEST_SKIP() << "no ImageMagick";
  ui::Driver driver;
  platform::set_paths_root(dir.path());
  // A 320 by 568 point screen at scale 1, so a point and a pixel of the photograph are the same
  // size.
  ui::Screen::configure({320, 568}, 1);
  // Three events with distinct timestamps, inserted before the page exists, so its first load
  // already finds all three.
  for (int i = 0; i < 3; ++i) {
    ZTAlarmEventBean e = alarmstest::yardEvent(1700000000 + i);
    ASSERT_TRUE(alarmDao->insertAlarmEvent(e));
  }
  // The scenes must be registered before the storyboard lookup below can build the navigation
  // controller.
  registerAlarmEventsScenes();
  registerShellScenes();
  auto nav = std::dynamic_pointer_cast<ui::NavigationController>(
      ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("EventsManagerNavigationController"));
  ASSERT_NE(nav, nullptr);
  auto* page = dynamic_cast<ZTAlarmEventsManagerViewController*>(nav->view_controllers().front().get());
  ASSERT_NE(page, nullptr);
  // The collaborators are set before the window shows the page, so its first load reads the
  // fixture's store that holds the three events.
  page->manager = manager.get();
  page->alarmEventDao = alarmDao.get();
  page->channels = &channels;
  auto window = std::make_shared<ui::Window>();
  ui::set_root_view_controller(*window, nav);
  window->make_key_and_visible();
  // Advances the driver in steps of 20 until the page has loaded at least once and is idle, then
  // by 600 more before any photograph is taken.
  ASSERT_TRUE(pelora::testing::wait_until([&] {
    driver.advance(20);
    return page->reloadCount() >= 1 && !page->busy();
  }));
  driver.advance(600);

  // How many of the three rows show their red mark in the picture.
  const ui::Rect win = window->frame();
  // Samples the centre of each of the first three rows' unread image: its bounds' midpoint is
  // converted out of the view, offset by the window's origin on the X screen and scaled to pixels.
  // A row without a cell counts as unmarked.
  auto marksShown = [&](const ui::Image& img) {
    int shown = 0;
    for (int r = 0; r < 3; ++r) {
      auto* cell = dynamic_cast<ZTAlarmEventsManagerTableViewCell*>(page->tableView->cell_for_row({0, r}));
      if (!cell) continue;
      const ui::Rect m = cell->unreadImageView->bounds();
      const ui::Point p = cell->unreadImageView->convert_point_to({m.mid_x(), m.mid_y()}, nullptr);
      const ui::Color c = img.pixel(ui::Screen::to_pixels(win.x() + p.x), ui::Screen::to_pixels(win.y() + p.y));
      if (near(c, ui::Color::from_hex("#e8453c"), 0.1)) ++shown;
    }
    return shown;
  };
  // The check returns an empty string only when all three marks show, and otherwise names the
  // count found, such as "2 marks", so a failure shows what was seen.
  EXPECT_EQ(server->photograph_until(dir.file("unread.png"), [&] { driver.settle(); },
                                     [&](const ui::Image& img) {
                                       const int n = marksShown(img);
                                       return n == 3 ? std::string() : std::to_string(n) + " marks";
                                     }),
            "");

  // Enters editing, selects every row, marks the selection read and leaves editing, in that order,
  // by calling the handlers directly.
  page->onEditButtonClick();
  page->onSelectedAllButtonClick();
  page->onRedButtonClick();
  page->onEditButtonClick();
  EXPECT_EQ(page->title(), "事件列表(0)");
  EXPECT_EQ(server->photograph_until(dir.file("read.png"), [&] { driver.settle(); },
                                     [&](const ui::Image& img) {
                                       const int n = marksShown(img);
                                       return n == 0 ? std::string() : std::to_string(n) + " marks";
                                     }),
            "");

  // Detaches the page, hides the window and clears the scene registry, so a later test registers
  // its scenes afresh.
  ui::set_root_view_controller(*window, nullptr);
  window->set_hidden(true);
  ui::SceneRegistry::clear();
}

}  // namespace
}  // namespace pelora::app
