// The device-sharing page signed in to the simulated cloud service as the
// owner of a cloud device ("ann", device "Door" with users "admin;guest"),
// in a headless window on a manual clock, driven like a user.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/account/share/zt_share_device_view_controller.h"
#include "app/devices/list/testing/devices_cloud_fixture.h"
#include "app/foundation/helpers/klor_helpers.h"
#include "app/foundation/qrcode/zt_qr_code.h"
#include "platform/runtime/text/calendar.h"
#include "platform/ui/controls/progress_hud.h"

namespace pelora::app {

inline const std::string kOwnerPassword = DevicesCloudFixture::accountPassword();
inline const std::string kSerial = "SN-SHARE-1";
inline const std::string kWqName = "wq-" + kSerial;

class ShareDevicePage : public DevicesCloudFixture {
 protected:
  void SetUp() override {
    DevicesCloudFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(sim_->configure(R"({"accounts":[
        {"u":"ann","e":"ann@x.com","p":")" + kOwnerPassword + R"("},
        {"u":"amy","e":"a@x.com","p":"p2"},{"u":"ben","e":"b@y.com","p":"p3"}],
        "devices":{")" + kSerial + R"(":{"t":"IPC","du":"admin;guest"}}})"));
    bind(kSerial, "Door");
    codes_ = std::make_unique<ZTQRCodeDao>(*db);
  }
  void TearDown() override {
    ui::ProgressHud::dismiss();
    // A push or pop still sliding holds its pages in a timer; it ends here,
    // not in the timers' own teardown at exit.
    driver_.advance(1000);
    DevicesCloudFixture::TearDown();
    driver_.advance(100);
  }

  ZTShareDeviceViewController& open(const std::string& deviceUsers = "admin;guest") {
    return openFor(kSerial, "Door", deviceUsers);
  }
  // The page of another cloud device of the account ("wq-<serial>").
  ZTShareDeviceViewController& openFor(const std::string& serial, const std::string& name,
                                       const std::string& deviceUsers) {
    ZTCloudDeviceInfoBean c;
    c.serialNumber = serial;
    c.deviceWqName = "wq-" + serial;
    c.deviceName = name;
    c.deviceUserName = deviceUsers;
    auto device = std::make_shared<ZTDeviceInfoBean>();
    device->setCloudDeviceInfo(std::make_shared<const ZTCloudDeviceInfoBean>(c));
    nav_ = std::make_shared<ZTBaseNavigationController>(std::make_shared<ZTBaseViewController>(), "Share");
    ui::set_root_view_controller(*window_, nav_);
    window_->make_key_and_visible();
    auto page = std::make_shared<ZTShareDeviceViewController>();
    page->qrCodes = codes_.get();
    page->setDeviceInfo(device);
    nav_->push(page, false);
    driver_.advance(100);
    page_ = page.get();
    return *page;
  }
  void tap(int tag) {
    ui::View* v = driver_.find_tag(tag);
    ASSERT_NE(v, nullptr) << tag;
    driver_.tap(v);
    driver_.advance(50);
  }
  bool showsTextContaining(const std::string& part) {
    for (const auto& t : driver_.texts())
      if (t.find(part) != std::string::npos) return true;
    return false;
  }
  // Lets every toast of the step before fade away.
  void clearToasts() { driver_.advance(5000); }
  // The page's end-date text `seconds` from now, with now on a whole minute.
  std::string expiryIn(int64_t seconds) {
    const int64_t wall = driver_.clock().wall_ms();
    if (wall % 60000) driver_.clock().advance(60000 - wall % 60000);
    return platform::DateFormatter(kShareExpirationFormat).format(platform::now_seconds() + seconds);
  }
  // The recipients as the overlay takes them: typed, then confirmed.
  void enterRecipients(const std::string& text) {
    tap(kShareAddUsersButtonTag);
    page_->shareTextView->set_text("");
    ASSERT_TRUE(page_->shareTextView->insert_text(text)) << text;
    tap(kShareUsersTrueButtonTag);
  }
  platform::Value commands(const std::string& name) {
    platform::Value::Array out;
    const platform::Value all = sim_->requests();
    if (all.array())
      for (const auto& r : *all.array())
        if (r["body"]["t"].to_string() == name) out.push_back(r["body"]);
    return platform::Value(out);
  }
  size_t count(const std::string& name) { return commands(name).array()->size(); }
  platform::Value lastCommand(const std::string& name) {
    const platform::Value v = commands(name);
    return v.array()->empty() ? platform::Value() : v.array()->back();
  }
  std::string qrFolder() { return KLORFileUtil::documentsPath() + "/QRCodeImage"; }
  ZTShareDeviceViewController* page_ = nullptr;
};

}  // namespace pelora::app
