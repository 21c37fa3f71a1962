// The account pages in a headless window on a driven clock, against two
// simulated cloud services on 127.0.0.1 (one per service area), over a
// device list of the test's own.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/account/login/zt_cloud_login_view_controller.h"
#include "app/account/profile/zt_cloud_account_view_controller.h"
#include "app/account/profile/zt_cloud_sign_up_view_controller.h"
#include "app/foundation/cloud/testing/cloud_service_sim.h"
#include "app/foundation/manager/testing/manager_fixture.h"
#include "app/foundation/records/zt_reply_records.h"
#include "app/foundation/shell/zt_root_view_controller.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/toast/testing/toast_texts.h"
#include "common/testing/test_support.h"
#include "platform/runtime/paths/paths.h"
#include "platform/runtime/reach/reachability.h"
#include "platform/runtime/text/digest.h"
#include "platform/ui/screens/alert.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/localize.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app::accounttest {

using cloudtest::CloudServiceSim;
using platform::Value;

using cloudtest::md5sum;

// The commands of one kind ("t") a service received, oldest first.
inline std::vector<Value> commandsOf(const CloudServiceSim& sim, const std::string& kind) {
  std::vector<Value> out;
  for (const Value& r : cloudtest::requestsOf(sim, kind)) out.push_back(r["body"]);
  return out;
}

class AccountPages : public ManagerFixture {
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
    registerCloudLoginScenes();
    registerCloudAccountScenes();
    registerShellScenes();
    ZTAppStorage& s = storage();
    ASSERT_TRUE(s.writeCloudSiteURL(kAppModelChina, china_->url()));
    ASSERT_TRUE(s.writeCloudSiteURL(kAppModelInternational, world_->url()));
    s.writeAppModel(kAppModelChina);
    s.writeUserInfo(nullptr);
    s.writePushToken("");
    s.saveLastSendSmsCodeTime(Value());
    s.writeLoginServiceGuideFlag(true);
    s.writeLaunchFlag(true);
    window_ = std::make_shared<ui::Window>();
    toasts();
  }
  void TearDown() override {
    for (auto& a : ui::AlertView::shown()) a->dismiss_with_clicked_button(0);
    window_->set_hidden(true);
    ui::set_root_view_controller(*window_, nullptr);
    root_.reset();
    nav_.reset();
    driver_.advance(1100);
    ui::SceneRegistry::clear();
    platform::Reachability::set_fake_status(std::nullopt);
    platform::set_preferred_languages({});
    ManagerFixture::TearDown();
  }

  static ZTAppStorage& storage() { return ZTAppStorage::sharedInstance(); }
  static CloudServiceSim& sim() {
    return ZTAppStorage::sharedInstance().readAppModel() == kAppModelChina ? *china_ : *world_;
  }
  // An account of the current area's service, also in `area`'s when given.
  static void addAccount(const std::string& user, const std::string& phone, const std::string& mail,
                         const std::string& password) {
    ASSERT_TRUE(sim().configure(R"({"accounts":[{"u":")" + user + R"(","m":")" + phone + R"(","e":")" + mail +
                                R"(","p":")" + md5sum(password) + R"("}]})"));
  }
  // Stores the user as a login would have.
  static void loggedIn(const std::string& user, const std::string& phone, const std::string& mail,
                       const std::string& password) {
    auto u = std::make_shared<ZTUserInfoBean>();
    u->uid = "7";
    u->username = user;
    u->mobile = phone;
    u->email = mail;
    u->password = md5sum(password);
    storage().writeUserInfo(u);
  }
  // The code the service sent last to `to`.
  static std::string codeSentTo(const std::string& to) {
    const Value box = sim().control("GET", "/sim/cloud/outbox");
    std::string code;
    if (box.array())
      for (const Value& m : *box.array())
        if (m["to"].to_string() == to) code = m["code"].to_string();
    return code;
  }

  bool pump(const std::function<bool()>& done, int64_t stepMs = 20) {
    return pelora::testing::wait_until([&] {
      driver_.advance(stepMs);
      return done();
    }, std::chrono::seconds(30));
  }

  // A page of `scene` pushed over a stand-in page of a section.
  template <class Page>
  Page& open(const std::string& scene) {
    nav_ = std::make_shared<ZTBaseNavigationController>(
        std::make_shared<ZTStandInViewController>("DevicesManagerNavigationController"),
        "DevicesManagerNavigationController");
    ui::set_root_view_controller(*window_, nav_);
    window_->make_key_and_visible();
    driver_.advance(50);
    nav_->push(ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier(scene), false);
    driver_.advance(50);
    return top<Page>();
  }
  // The app's shell with the side menu; the menu's cloud account entry tapped.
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
  // The text of the label the count-down laid over the code button.
  static std::string countdown(const ZTCheckCodePage& page) {
    return page.countdownLabel ? page.countdownLabel->text() : "";
  }
  void type(ui::TextField& field, const std::string& text) {
    field.set_text("");
    driver_.type_into(field, text);
    driver_.advance(20);
  }
  static std::vector<std::string> toasts() { return toasttest::newToastTexts(); }
  // Waits until a toast with `text` showed.
  bool toastShown(const std::string& text) {
    bool seen = false;
    return pump([&] {
      for (const auto& t : toasts()) seen = seen || t == text;
      return seen;
    });
  }

  static inline CloudServiceSim* china_ = nullptr;
  static inline CloudServiceSim* world_ = nullptr;
  ui::Driver driver_;
  std::shared_ptr<ui::Window> window_;
  std::shared_ptr<ZTBaseNavigationController> nav_;
  std::shared_ptr<ZTRootViewController> root_;
};

}  // namespace pelora::app::accounttest
