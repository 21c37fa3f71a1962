// The cloud account's pages in a headless window on a driven clock, against
// two simulated cloud services on 127.0.0.1 (one per service area), over a
// device list of the test's own. The login page's tests and the account
// pages' fixture derive from it; `registerScenes()` names the sections a
// fixture needs before the shell registers its stand-ins.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/account/login/zt_cloud_login_view_controller.h"
#include "app/foundation/cloud/testing/cloud_service_sim.h"
#include "app/foundation/manager/testing/manager_fixture.h"
#include "app/foundation/shell/zt_root_view_controller.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/toast/testing/toast_texts.h"
#include "common/testing/test_support.h"
#include "platform/runtime/paths/paths.h"
#include "platform/runtime/reach/reachability.h"
#include "platform/ui/screens/alert.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/localize.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/view.h"
#include "platform/ui/view/window.h"

namespace pelora::app::cloudpagestest {

using cloudtest::CloudServiceSim;

class CloudPages : public ManagerFixture {
 protected:
  static void SetUpTestSuite() {
    china_ = new CloudServiceSim();
    world_ = new CloudServiceSim();
  }
  static void TearDownTestSuite() {
    delete china_;
    delete world_;
    china_ = world_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(china_->ready()) << china_->log();
    ASSERT_TRUE(world_->ready()) << world_->log();
    setenv("PELORA_SECRETS_KEYRING", "0", 1);
    ManagerFixture::SetUp();
    platform::set_paths_root(dir.path());
    platform::Reachability::set_fake_status(platform::kReachableViaWiFi);
    ui::Screen::configure({320, 568}, 1);
    registerScenes();
    registerShellScenes();
    ZTAppStorage& s = storage();
    ASSERT_TRUE(s.writeCloudSiteURL(kAppModelChina, china_->url()));
    ASSERT_TRUE(s.writeCloudSiteURL(kAppModelInternational, world_->url()));
    s.writeAppModel(kAppModelChina);
    s.writeUserInfo(nullptr);
    s.writePushToken("");
    s.writeLoginServiceGuideFlag(true);
    window_ = std::make_shared<ui::Window>();
  }
  void TearDown() override {
    for (auto& a : ui::AlertView::shown()) a->dismiss_with_clicked_button(0);
    // A set-up that stopped early (a simulator not ready) made no window.
    if (window_) {
      window_->set_hidden(true);
      ui::set_root_view_controller(*window_, nullptr);
    }
    root_.reset();
    nav_.reset();
    // What the last steps started runs out on this test's clock (the 1 s
    // toasts), not on the next test's clock, which starts over behind it.
    driver_.advance(1100);
    ui::SceneRegistry::clear();
    platform::Reachability::set_fake_status(std::nullopt);
    platform::set_preferred_languages({});
    ManagerFixture::TearDown();
  }
  virtual void registerScenes() { registerCloudLoginScenes(); }

  static ZTAppStorage& storage() { return ZTAppStorage::sharedInstance(); }

  bool pump(const std::function<bool()>& done, int64_t stepMs = 20) {
    return pelora::testing::wait_until([&] {
      driver_.advance(stepMs);
      return done();
    }, std::chrono::seconds(30));
  }

  // The page of `scene` pushed over a stand-in page of the device list's
  // section, as the device pages open it.
  void pushOverDevicePage(const std::string& scene) {
    nav_ = std::make_shared<ZTBaseNavigationController>(
        std::make_shared<ZTStandInViewController>("DevicesManagerNavigationController"),
        "DevicesManagerNavigationController");
    ui::set_root_view_controller(*window_, nav_);
    window_->make_key_and_visible();
    driver_.advance(50);
    nav_->push(ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier(scene), false);
  }
  // The app's shell with the side menu (made once); the menu's cloud account
  // entry tapped.
  void openAccountEntry() {
    if (!root_) {
      root_ = ZTRootViewController::fromMainStoryboard();
      ui::set_root_view_controller(*window_, root_);
      window_->make_key_and_visible();
      driver_.advance(100);
    }
    root_->present_menu();
    driver_.advance(500);
    driver_.tap(driver_.find_tag(kMenuCloudAccount));
    driver_.advance(500);
  }
  // The pushed pages' navigation, or else the shell's content.
  ui::NavigationController* navigation() const {
    return nav_ ? nav_.get() : root_ ? dynamic_cast<ui::NavigationController*>(root_->content()) : nullptr;
  }
  template <class Page>
  Page& top() {
    auto* p = dynamic_cast<Page*>(navigation()->top());
    EXPECT_NE(p, nullptr);
    return *p;
  }
  template <class Page>
  bool onTop() const {
    return navigation() && dynamic_cast<Page*>(navigation()->top());
  }
  void type(ui::TextField& field, const std::string& text) {
    field.set_text("");
    driver_.type_into(field, text);
    driver_.advance(20);
  }
  static std::vector<std::string> toasts() { return toasttest::newToastTexts(); }

  static inline CloudServiceSim* china_ = nullptr;
  static inline CloudServiceSim* world_ = nullptr;
  ui::Driver driver_;
  std::shared_ptr<ui::Window> window_;
  std::shared_ptr<ZTBaseNavigationController> nav_;
  std::shared_ptr<ZTRootViewController> root_;
};

}  // namespace pelora::app::cloudpagestest
