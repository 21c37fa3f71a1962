// The device list page logged in to the simulated cloud service: deleting
// an own device unbinds it, a shared one cancels the share, a refused
// request leaves the row, and pull-to-refresh follows the service's list.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/account/login/zt_login_model.h"
#include "app/devices/list/zt_devices_manager_view_controller.h"
#include "app/foundation/cloud/testing/cloud_service_sim.h"
#include "app/foundation/cloud/zt_http_api.h"
#include "app/foundation/favorites/zt_favorites.h"
#include "app/devices/list/testing/devices_cloud_fixture.h"
#include "app/foundation/qrcode/zt_qr_code.h"
#include "app/foundation/records/zt_reply_records.h"
#include "app/foundation/shell/zt_root_view_controller.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "common/testing/test_support.h"
#include "platform/runtime/loop/main_queue.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/runtime/paths/paths.h"
#include "platform/runtime/text/digest.h"
#include "platform/ui/controls/progress_hud.h"
#include "platform/ui/screens/alert.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

// The fixture's account password, spliced into the "p" field of every account these tests
// configure; the login test below logs in with the same value.
const std::string kPassword = DevicesCloudFixture::accountPassword();

class DevicesCloud : public DevicesCloudFixture {
 protected:
  ZTDevicesManagerViewController& open() { return openPage(); }
  // Pull-to-refresh as the header's release runs it, until it ends.
  void refresh() {
    page_->refreshHeader->begin_refreshing();
    ASSERT_TRUE(pump([&] { return !page_->refreshHeader->refreshing(); }));
    driver_.advance(50);
  }
  // Serial numbers of the page's snapshot in row order; entries without a cloud record, such as
  // local devices, are skipped.
  std::vector<std::string> serials() {
    std::vector<std::string> out;
    for (const auto& d : page_->deviceInfoList)
      if (auto c = d->cloudDeviceInfo()) out.push_back(c->serialNumber);
    return out;
  }
  // Opens the row's action panel, taps the delete item and answers the confirmation with index 1,
  // the only index alertViewClickedButtonAtIndex acts on.
  void deleteRow(int i) {
    openPanel(i);
    tapItem("删除");
    answer(1);
  }
  platform::Value state() { return sim_->state(); }
  // Substring match over every text the driver finds on screen, so an error code inside a longer
  // message can be found.
  bool showsTextContaining(const std::string& part) {
    for (const auto& t : driver_.texts())
      if (t.find(part) != std::string::npos) return true;
    return false;
  }

};

TEST_F(DevicesCloud, DeleteUnbindsOwnDevicesAndARefusalLeavesTheRow) {
  // One account and two IPC devices; bind then ties both to the account, so the first refresh
  // lists them in this order.
  ASSERT_TRUE(sim_->configure(R"({"accounts":[{"u":"ann","m":"13800000001","p":")" + kPassword + R"("}],
      "devices":{"SN-A1":{"t":"IPC","dp":"d1"},"SN-A2":{"t":"IPC","dp":"d2"}}})"));
  bind("SN-A1", "Door");
  bind("SN-A2", "Gate");
  open();
  refresh();
  ASSERT_EQ(serials(), (std::vector<std::string>{"SN-A1", "SN-A2"}));

  deleteRow(0);
  // Deletion finishes on the main queue after a background step, so the row count is polled rather
  // than read at once.
  ASSERT_TRUE(pump([&] { return serials() == std::vector<std::string>{"SN-A2"}; }));
  // The bindings entry may be absent entirely once it is empty, hence the dict check before count.
  EXPECT_FALSE(state()["bindings"].dict() && state()["bindings"].dict()->count("SN-A1"));
  driver_.advance(600);
  EXPECT_FALSE(ui::ProgressHud::visible());

  // The service refuses: the error's text with its code, no indicator, the row stays.
  ASSERT_TRUE(sim_->configure(R"({"faults":[{"match":"*","result":16,"times":1}]})"));
  deleteRow(0);
  // The failure goes to the error handler instead of clearDevice; the message carries the fault's
  // result code in parentheses.
  ASSERT_TRUE(pump([&] { return showsTextContaining("(16)"); }));
  driver_.advance(600);
  EXPECT_FALSE(ui::ProgressHud::visible());
  // The refused delete never reaches clearDevice, so the snapshot still holds the row.
  EXPECT_EQ(serials(), (std::vector<std::string>{"SN-A2"}));
}

TEST_F(DevicesCloud, SharedDeviceIsUnsharedByItsCloudNameWithNoDestinations) {
  ASSERT_TRUE(sim_->configure(R"({"accounts":[{"u":"ann","m":"13800000001","p":")" + kPassword + R"("}]})"));
  ZTCloudDeviceInfoBean c;
  c.serialNumber = "SN-S1";
  c.deviceWqName = "wq-shared";
  c.deviceName = "shared";
  // The share flag "true" sends deleteDevice down the cancel-share path; the cloud name differs
  // from the serial so the request body shows which one was used.
  c.shareDeviceFlag = "true";
  auto d = std::make_shared<ZTDeviceInfoBean>();
  d->setCloudDeviceInfo(std::make_shared<const ZTCloudDeviceInfoBean>(c));
  manager->setDeviceInfoList({d});
  open();
  ZTQRCodeBean code;
  code.serialNumber = "SN-S1";
  code.deviceName = "wq-shared";
  code.qrid = "q1";
  // The QR code is stored under the serial; clearDevice removes codes by the cloud record's
  // serial, which is checked below.
  ASSERT_TRUE(codes_->insertQRCode(code));
  deleteRow(0);
  ASSERT_TRUE(pump([&] { return page_->deviceInfoList.empty(); }));
  EXPECT_FALSE(codes_->existQRCodeDeviceSerialNumber("SN-S1"));
  const platform::Value body = sim_->lastRequest()["body"];
  // The body mirrors deleteDevice's call: owner flag false, the cloud name as "n", and an empty
  // "st".
  EXPECT_EQ(body["of"].to_string(), "false");
  EXPECT_EQ(body["n"].to_string(), "wq-shared");
  EXPECT_EQ(body["st"].to_string(), "");
}

// The login model and the page meet only through the device list's events:
// an account logged in from elsewhere fills the open page.
TEST_F(DevicesCloud, AnAccountsLoginFillsTheOpenPage) {
  ASSERT_TRUE(sim_->configure(R"({"accounts":[{"u":"ann","m":"13800000001","p":")" + kPassword + R"("}],
      "devices":{"SN-L1":{"t":"IPC"},"SN-L2":{"t":"IPC"}}})"));
  bind("SN-L1", "Hall");
  bind("SN-L2", "Shed");
  // With no stored user, the page opens with no rows, so every row below comes from the login.
  ZTAppStorage::sharedInstance().writeUserInfo(nullptr);
  open();
  ASSERT_TRUE(serials().empty());
  std::vector<std::string> events;
  auto& center = platform::NotificationCenter::default_center();
  // Records the order in which the login and device-list events arrive.
  auto login = center.observe(kEventLoginAccount, [&](const platform::Notification&) { events.push_back("login"); });
  auto added = center.observe(kEventAddNewDevice, [&](const platform::Notification&) { events.push_back("added"); });
  bool done = false, ok = false;
  // The model works on the fixture's manager. The first handler is the error path and sets only
  // done; the second is the success path and also sets ok.
  ZTLoginModel(manager.get())
      .loginWithAccount("ann", kPassword, [&](const KLORHttpResponse&) { done = true; },
                        [&](const KLORHttpResponse&) { ok = done = true; });
  ASSERT_TRUE(pump([&] { return done && serials().size() == 2; }));
  EXPECT_TRUE(ok);
  // The login event comes first; the rows then arrive through the added-device event the page
  // observes.
  EXPECT_EQ(events, (std::vector<std::string>{"login", "added"}));
  EXPECT_EQ(serials(), (std::vector<std::string>{"SN-L1", "SN-L2"}));
  manager->waitForTasks();
}

TEST_F(DevicesCloud, RefreshDropsWhatTheServiceNoLongerListsAndLoggedOutAsksNothing) {
  ASSERT_TRUE(sim_->configure(R"({"accounts":[{"u":"ann","m":"13800000001","p":")" + kPassword + R"("}],
      "devices":{"SN-R1":{"t":"IPC","dp":"d1"},"SN-R2":{"t":"IPC","dp":"d2"}}})"));
  bind("SN-R1", "One");
  bind("SN-R2", "Two");
  open();
  refresh();
  ASSERT_EQ(serials(), (std::vector<std::string>{"SN-R1", "SN-R2"}));
  bool done = false;
  // The unbind goes straight to the service, behind the page's back, so the page only learns of it
  // on the next refresh.
  ZTHttpApi::unbindDeviceWithSerialNumber("SN-R1", [&](const KLORHttpResponse&) { done = true; },
                                          [&](const KLORHttpResponse&) { done = true; });
  ASSERT_TRUE(pump([&] { return done; }));
  refresh();
  EXPECT_EQ(serials(), (std::vector<std::string>{"SN-R2"}));

  ZTAppStorage::sharedInstance().writeUserInfo(nullptr);
  // Once logged out, headerRereshing ends the refresh at once and sends nothing, so the request
  // count must stay at this value.
  const size_t before = sim_->requestCount();
  page_->refreshHeader->begin_refreshing();
  // The refresh has already ended inside begin_refreshing's own handler, before any time passes.
  EXPECT_FALSE(page_->refreshHeader->refreshing());
  driver_.advance(200);
  EXPECT_EQ(sim_->requestCount(), before);
}

}  // namespace
}  // namespace pelora::app
