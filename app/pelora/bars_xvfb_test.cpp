// The controls of the pages' title bars and of a form page, in a real window
// on an X server, judged from X's screenshot as a person reads them: each
// stands out from what lies behind it by a contrast ratio of at least 3:1.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/account/login/zt_cloud_login_view_controller.h"
#include "app/account/settings/zt_help_view_controller.h"
#include "app/account/settings/zt_option_view_controller.h"
#include "app/devices/edit/zt_modify_device_view_controllers.h"
#include "app/devices/list/zt_devices_manager_view_controller.h"
#include "app/foundation/database/zt_local_device_info.h"
#include "app/foundation/device/zt_device_records.h"
#include "app/foundation/shell/zt_base_screens.h"
#include "app/foundation/shell/zt_root_view_controller.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "common/testing/test_support.h"
#include "platform/media/icons/icons.h"
#include "platform/media/testing/xvfb_environment.h"
#include "platform/runtime/paths/paths.h"
#include "platform/ui/screens/alert.h"
#include "platform/ui/screens/navigation_controller.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/screens/side_menu.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/testing/screenshot_measures.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

using ui::testing::PixelArea;

struct Page {
  const char* name;
  // The page as the app shows it, in its section's navigation.
  std::function<std::shared_ptr<ui::ViewController>()> open;
  std::vector<std::pair<const char*, int>> controls;  // name and tag
};

std::shared_ptr<ui::ViewController> scene(const std::string& id) {
  return ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier(id);
}

// A section as the side menu shows it: its first page's title bar carries the menu button.
std::shared_ptr<ui::ViewController> section(const std::string& id) {
  return std::make_shared<ui::SideMenuContainer>(scene(id), nullptr);
}
constexpr int kMenuButton = ui::NavigationController::kMenuButtonTag;

// A device added by address, pushed for editing over the device list.
std::shared_ptr<ui::ViewController> deviceEdit() {
  auto nav = std::dynamic_pointer_cast<ui::NavigationController>(scene("DevicesManagerNavigationController"));
  if (!nav) return nullptr;
  ZTLocalDeviceInfoBean stored;
  stored.deviceName = "Yard";
  stored.ip = "192.0.2.7";
  stored.port = 6036;
  stored.deviceUserName = "admin";
  auto device = std::make_shared<ZTDeviceInfoBean>();
  device->setLocalDeviceInfo(std::make_shared<ZTLocalDeviceInfoBean>(stored));
  auto edit = std::make_shared<ZTModifyLocalDeviceViewController>();
  edit->setDeviceInfo(device);
  nav->push(edit, false);
  return nav;
}

// The start screen of a first launch with its introduction skipped: its two
// ways in.
std::shared_ptr<ui::ViewController> startScreen() {
  auto nav = std::dynamic_pointer_cast<ui::NavigationController>(scene("LoginNavigationController"));
  if (!nav || nav->view_controllers().empty()) return nullptr;
  if (auto* start = dynamic_cast<ZTLoginViewController*>(nav->view_controllers().front().get())) {
    start->view();
    start->skipIntroduction();
    // Its fade done now: the page may go before the test's clock would end it.
    ui::View::finish_all_animations();
  }
  return nav;
}

void PrintTo(const Page& p, std::ostream* os) { *os << p.name; }

const Page kPages[] = {
    {"login",
     [] {
       // Its one-time guide seen: the page as a person uses it.
       ZTAppStorage::sharedInstance().writeLoginServiceGuideFlag(true);
       return section("CloudLoginNavigationController");
     },
     // Main buttons are pale blue: a white title on them (1.9:1) reads as a
     // disabled button.
     {{"menu", kMenuButton}, {"sign in", kCloudLoginLoginButtonTag}}},
    {"start", startScreen, {{"use without signing in", kFreeLoginEntryTag}, {"cloud sign-in", kCloudLoginEntryTag}}},
    {"settings", [] { return section("OptionNavigationController"); }, {{"menu", kMenuButton}}},
    {"help", [] { return section("HelpNavigationController"); }, {{"menu", kMenuButton}}},
    {"device-edit",
     deviceEdit,
     {{"save", kModifySaveButtonTag}, {"live stream arrow", kModifyLiveButtonTag},
      {"playback stream arrow", kModifyPlaybackButtonTag}}},
};

class PageControlsOnX : public ::testing::TestWithParam<Page> {
 protected:
  void SetUp() override {
    server_ = &media::testing::Xvfb::shared();
    if (!server_->ok()) GTEST_SKIP() << "Xvfb did not start";
    if (!pelora::testing::have_program("import")) GTEST_SKIP() << "no ImageMagick";
    setenv("PELORA_SECRETS_KEYRING", "0", 1);
    platform::set_paths_root(dir_.path());
    ui::Screen::configure({320, 568}, 1);
    // The app's images, as the app installs them at its start.
    ASSERT_TRUE(media::install_icon_images(dir_.file("images")));
    registerCloudLoginScenes();
    registerOptionScenes();
    registerHelpScenes();
    registerDevicesScenes();
    registerModifyDeviceScenes();
    registerShellScenes();
    window_ = std::make_shared<ui::Window>();
  }
  void TearDown() override {
    for (const auto& alert : ui::AlertView::shown()) alert->dismiss_with_clicked_button(alert->cancel_button_index());
    if (window_) {
      window_->set_hidden(true);
      ui::set_root_view_controller(*window_, nullptr);
    }
    shown_.reset();
    ui::SceneRegistry::clear();
    platform::set_paths_root("");
  }

  media::testing::Xvfb* server_ = nullptr;
  pelora::testing::TempDir dir_;
  ui::Driver driver_;
  std::shared_ptr<ui::Window> window_;
  std::shared_ptr<ui::ViewController> shown_;  // the page's navigation, kept while it shows
};

TEST_P(PageControlsOnX, EveryControlStandsOutFromItsBackgroundByThreeToOne) {
  const Page& page = GetParam();
  shown_ = page.open();
  ASSERT_NE(shown_, nullptr);
  ui::set_root_view_controller(*window_, shown_);
  window_->make_key_and_visible();
  driver_.advance(300);

  struct Found {
    const char* name;
    PixelArea area;
  };
  std::vector<Found> controls;
  for (const auto& [name, tag] : page.controls) {
    ui::View* v = driver_.find_tag(tag);
    ASSERT_NE(v, nullptr) << name;
    ASSERT_FALSE(v->hidden()) << name;
    const ui::Point o = v->convert_point_to({0, 0}, nullptr);
    controls.push_back({name, {int(std::lround(o.x)), int(std::lround(o.y)), int(v->bounds().width()),
                               int(v->bounds().height())}});
  }
  // A legible control has a good few pixels at 3:1 or more against the
  // colour most of its area shows (what it is drawn on); anti-aliased edges
  // alone do not count (a thin "›" has about eight).
  constexpr int kLegiblePixels = 6;
  std::string report;
  const std::string file = dir_.file(std::string(page.name) + ".png");
  server_->photograph_until(file, [&] { driver_.settle(); }, [&](const ui::Image& shot) {
    report.clear();
    for (const Found& c : controls) {
      const ui::Color behind = ui::testing::commonColour(shot, c.area);
      const int legible = ui::testing::pixelsStandingOut(shot, c.area, behind, 3.0);
      if (legible < kLegiblePixels)
        report += std::string(" ") + c.name + ": " + std::to_string(legible) + " pixels at 3:1";
    }
    return report;
  });
  if (const char* keep = getenv("PELORA_BAR_SCREENSHOTS"))
    pelora::testing::run({"cp", file, std::string(keep) + "/" + page.name + ".png"});
  EXPECT_EQ(report, "") << page.name;
}

INSTANTIATE_TEST_SUITE_P(Pages, PageControlsOnX, ::testing::ValuesIn(kPages),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

}  // namespace
}  // namespace pelora::app
