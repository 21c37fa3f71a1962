// The sharing pages against a simulated cloud service of each test's own:
// "ann" owns the cloud device "Door" and gives share QR codes of it, "bob"
// accepts them; whoever is logged in is the stored user. Headless window,
// driven clock, driven like a user.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/account/shares/zt_device_share_password_view_controller.h"
#include "app/account/shares/zt_device_share_record_view_controller.h"
#include "app/devices/list/testing/devices_cloud_fixture.h"
#include "app/devices/list/zt_devices_manager_view_controller.h"
#include "app/foundation/toast/testing/toast_texts.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/ui/controls/progress_hud.h"

namespace pelora::app {

inline const std::string kShareSerial = "SN-ACCEPT-1";
inline const std::string kShareWqName = "wq-" + kShareSerial;
inline const std::string kBobPassword = platform::md5_hex("secret-2");

class SharesFixture : public DevicesCloudFixture {
 protected:
  void SetUp() override {
    DevicesCloudFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(sim_->configure(R"({"accounts":[
        {"u":"ann","m":"13800000001","e":"ann@x.com","p":")" + accountPassword() + R"("},
        {"u":"bob","m":"13900000002","e":"bob@y.com","p":")" + kBobPassword + R"("}],
        "devices":{")" + kShareSerial + R"(":{"t":"NVR","du":"admin"}}})"));
    bind(kShareSerial, "Door");
    registerSharesScenes();
    shared_ = platform::NotificationCenter::default_center().observe(
        kEventAddShareDevice, [this](const platform::Notification&) {
          ++shareEvents;
          depthAtEvent = nav_ ? nav_->view_controllers().size() : 0;
        });
    toasttest::newToastTexts();
  }
  void TearDown() override {
    shared_ = {};
    ui::ProgressHud::dismiss();
    // A push or pop still sliding holds its pages in a timer; it ends here.
    driver_.advance(1000);
    logInAs("ann");
    DevicesCloudFixture::TearDown();
    driver_.advance(100);
  }

  static void logInAs(const std::string& user) {
    auto u = std::make_shared<ZTUserInfoBean>();
    u->username = user;
    u->password = user == "bob" ? kBobPassword : accountPassword();
    ZTAppStorage::sharedInstance().writeUserInfo(u);
  }
  // A share QR code of a device of ann's through the app's client; its id
  // is `qrid`, its password `password`, its end `seconds` from now.
  void makeQRCode(const std::string& wqName, const std::string& qrid, const std::string& password,
                  const std::string& seconds = "3600") {
    ASSERT_TRUE(sim_->configure(R"({"qrids":[")" + qrid + R"("]})"));
    bool ok = false, done = false;
    ZTHttpApi::generateQRCodeWithDeviceName(
        wqName, "admin", seconds, platform::md5_hex(password), "true", [&](const KLORHttpResponse&) { done = true; },
        [&](const KLORHttpResponse&) { ok = done = true; });
    ASSERT_TRUE(pump([&] { return done; }));
    ASSERT_TRUE(ok) << qrid;
  }
  // The cloud devices the logged-in account sees, as the service lists them.
  std::vector<ZTCloudDeviceInfoBean> cloudDevices() {
    std::vector<ZTCloudDeviceInfoBean> out;
    bool done = false;
    ZTHttpApi::getDeviceInfoListWithDeviceName(
        "", [&](const KLORHttpResponse&) { done = true; },
        [&](const KLORHttpResponse& r) {
          if (const auto* list = r.records<ZTCloudDeviceInfoBean>()) out = *list;
          if (const auto* one = r.record<ZTCloudDeviceInfoBean>()) out = {*one};
          done = true;
        });
    EXPECT_TRUE(pump([&] { return done; }));
    return out;
  }
  // A section's root page with a page for the scanner on it, and the share
  // password page for `qrid` pushed over both as the scanner pushes it.
  ZTDeviceSharePasswordViewController& openPasswordPage(const std::string& qrid) {
    // The new stack takes the window before the old one goes, with its pages.
    auto nav = std::make_shared<ZTBaseNavigationController>(std::make_shared<ZTBaseViewController>(),
                                                            "DevicesManagerNavigationController");
    ui::set_root_view_controller(*window_, nav);
    nav_ = nav;
    window_->make_key_and_visible();
    nav_->push(std::make_shared<ZTBaseViewController>(), false);
    auto page = ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier(kDeviceSharePasswordScene);
    auto* share = dynamic_cast<ZTDeviceSharePasswordViewController*>(page.get());
    if (!share) std::abort();
    share->setSendQrid(qrid);
    nav_->push(page, true);
    driver_.advance(500);
    return *share;
  }
  void tapConfirm() {
    ui::View* v = driver_.find_tag(ZTDeviceSharePasswordViewController::kConfirmButtonTag);
    ASSERT_NE(v, nullptr);
    driver_.tap(v);
  }
  // Waits for the next toast and answers every toast that came until then.
  std::vector<std::string> nextToasts() {
    std::vector<std::string> seen;
    pump([&] {
      for (auto& t : toasttest::newToastTexts()) seen.push_back(t);
      return !seen.empty();
    });
    return seen;
  }
  std::vector<platform::Value> commands(const std::string& name) {
    std::vector<platform::Value> out;
    for (const auto& r : cloudtest::requestsOf(*sim_, name)) out.push_back(r["body"]);
    return out;
  }

  int shareEvents = 0;
  size_t depthAtEvent = 0;
  platform::Observation shared_;
};

}  // namespace pelora::app
