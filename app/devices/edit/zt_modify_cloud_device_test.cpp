// The edit page of a cloud device, signed in to the simulated cloud service:
// an own device is renamed by its serial number and shows the name the
// service answers, a shared one is renamed by its cloud name, a refusal
// changes nothing, and a stream change alone stays on the phone.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/devices/edit/testing/edit_page_steps.h"
#include "app/devices/edit/zt_modify_device_view_controllers.h"
#include "app/devices/list/testing/devices_cloud_fixture.h"
#include "app/foundation/cloud/zt_http_api.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/toast/testing/toast_texts.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/ui/screens/alert.h"

namespace pelora::app {
namespace {

// The account password the fixture signs in with, spliced into each simulated cloud configuration
// below so that the account "ann" is the one signed in.
const std::string kPassword = DevicesCloudFixture::accountPassword();

// True when any text contains `part`; an empty list gives false, so a pump on it keeps waiting
// until a matching toast arrives.
bool containsPart(const std::vector<std::string>& texts, const std::string& part) {
  for (const auto& t : texts)
    if (t.find(part) != std::string::npos) return true;
  return false;
}

// Edit-page tests over the cloud fixture: EditPageSteps pushes the page, and this class adds the
// service-side reads and counts the modify notifications the page posts.
class EditCloudDevice : public EditPageSteps<DevicesCloudFixture, ZTModifyCloudDeviceViewController> {
 protected:
  void SetUp() override {
    DevicesCloudFixture::SetUp();
    // Counts every kEventModifyDevice post for the whole test; the observation is released in
    // TearDown before the pages go.
    modified_ = platform::NotificationCenter::default_center().observe(
        kEventModifyDevice, [this](const platform::Notification&) { ++modifyEvents_; });
    // Drains toasts left over from setup, so each test sees only the texts its own steps produce.
    toasttest::newToastTexts();
  }
  void TearDown() override {
    modified_.reset();
    // The order matters: the pop animation still holds the pages, so time runs out first, then the
    // edit page and the fixture are released.
    driver_.advance(1000);  // the closing page's pop animation runs out and lets go of the pages
    edit_.reset();
    DevicesCloudFixture::TearDown();
  }

  // The list page refreshed from the service, then the edit page of the
  // device with serial number `sn` on top of it.
  ZTModifyCloudDeviceViewController& edit(const std::string& sn) {
    // The list is refreshed first so deviceInfoList holds the service's bindings; device_ is the
    // listed entry itself, so what the page changes can be read off it after saving.
    openPage();
    page_->refreshHeader->begin_refreshing();
    EXPECT_TRUE(pump([&] { return !page_->refreshHeader->refreshing(); }));
    device_ = nullptr;
    for (const auto& d : page_->deviceInfoList)
      if (auto c = d->cloudDeviceInfo(); c && c->serialNumber == sn) device_ = d;
    EXPECT_TRUE(device_) << sn << " is not listed";
    return pushEdit(device_);
  }
  // Taps the live-stream row and picks sheet button `index`; the page stores index + 1, so 0
  // becomes stream type 1.
  void chooseLive(int index) {
    driver_.tap(driver_.find_tag(kModifyLiveButtonTag));
    auto shown = ui::AlertView::shown();
    ASSERT_FALSE(shown.empty());
    shown.back()->dismiss_with_clicked_button(index);
    driver_.advance(20);
  }
  // Bodies of the simulator's recorded requests whose "t" field equals `t`, in the order they were
  // received.
  std::vector<platform::Value> commands(const std::string& t) {
    std::vector<platform::Value> out;
    const platform::Value all = sim_->requests();
    if (const auto* list = all.array())
      for (const auto& r : *list)
        if (r["body"]["t"].to_string() == t) out.push_back(r["body"]);
    return out;
  }
  // The name the simulator holds for the binding of `sn`, read from the service's state rather
  // than from the app.
  std::string boundName(const std::string& sn) { return sim_->state()["bindings"][sn]["n2"].to_string(); }

  ZTDeviceInfoRef device_;
  platform::Observation modified_;
  int modifyEvents_ = 0;
};

TEST_F(EditCloudDevice, AnOwnDeviceIsRenamedAtTheServiceAndShowsTheNameItAnswers) {
  ASSERT_TRUE(sim_->configure(R"({"accounts":[{"u":"ann","m":"13800000001","p":")" + kPassword + R"("}],
      "devices":{"SN-OWN1":{"t":"IPC","dp":"d1"}}})"));
  bind("SN-OWN1", "Door");
  auto& page = edit("SN-OWN1");
  EXPECT_EQ(page.deviceNameTextField->text(), "Door");
  EXPECT_EQ(page.QrCodeTextField->text(), "SN-OWN1");
  EXPECT_FALSE(page.QrCodeTextField->enabled()) << "the serial number is not editable";

  // The service stores names without surrounding blanks and answers so.
  page.deviceNameTextField->set_text("  Porch  ");
  save();
  ASSERT_TRUE(pump([&] { return !open(); }));
  EXPECT_EQ(boundName("SN-OWN1"), "Porch");
  // The page takes the name from the service's reply, so the trimmed name shows although the
  // request carried blanks.
  EXPECT_EQ(device_->getDeviceName().value_or(""), "Porch");
  EXPECT_EQ(modifyEvents_, 1);
  const auto sent = commands("Register");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back()["sn"].to_string(), "SN-OWN1");
  // The page sends the text exactly as typed; only the service trims it.
  EXPECT_EQ(sent.back()["n2"].to_string(), "  Porch  ");
}

TEST_F(EditCloudDevice, ASharedDeviceIsRenamedByItsCloudName) {
  ASSERT_TRUE(sim_->configure(R"({"accounts":[{"u":"ann","m":"13800000001","p":")" + kPassword + R"("},
      {"u":"bob","m":"13800000002","p":"bob-digest"}],
      "devices":{"SN-SH1":{"t":"IPC","dp":"d1","n":"wq-shared-1"}},
      "bindings":{"SN-SH1":{"u":"bob","n2":"Bob's yard"}}})"));
  // Bob shares his device to ann for an hour.
  auto& storage = ZTAppStorage::sharedInstance();
  // ann's stored login is kept so it can be put back once bob has shared; the share call signs in
  // as whoever is in storage.
  const auto ann = storage.readUserInfo();
  auto bob = std::make_shared<ZTUserInfoBean>();
  bob->username = "bob";
  bob->password = "bob-digest";
  storage.writeUserInfo(bob);
  bool shared = false, done = false;
  // Of the two callbacks, the first only ends the wait (failure) and the second also marks the
  // share done (success).
  ZTHttpApi::shareDeviceWithDeviceName("wq-shared-1", "ann", 3600, "", "", [&](const KLORHttpResponse&) { done = true; },
                                       [&](const KLORHttpResponse&) { shared = done = true; });
  ASSERT_TRUE(pump([&] { return done; }));
  ASSERT_TRUE(shared);
  storage.writeUserInfo(ann);

  auto& page = edit("SN-SH1");
  // The flag must read "true" for the page to take the ShareModify path rather than Register.
  ASSERT_EQ(device_->cloudDeviceInfo()->shareDeviceFlag, "true");
  page.deviceNameTextField->set_text("Neighbour");
  save();
  ASSERT_TRUE(pump([&] { return !open(); }));
  const auto sent = commands("ShareModify");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["on"].to_string(), "wq-shared-1");
  EXPECT_EQ(sent[0]["nn2"].to_string(), "Neighbour");
  const platform::Value state = sim_->state();
  const auto* shares = state["shares"].array();
  ASSERT_TRUE(shares && shares->size() == 1);
  EXPECT_EQ(shares->front()["n2"].to_string(), "Neighbour");
  EXPECT_EQ(boundName("SN-SH1"), "Bob's yard") << "the owner's own name stays";
  EXPECT_EQ(device_->getDeviceName().value_or(""), "Neighbour");
}

TEST_F(EditCloudDevice, ARefusedRenameAppliesNeitherTheNameNorTheStreamChange) {
  ASSERT_TRUE(sim_->configure(R"({"accounts":[{"u":"ann","m":"13800000001","p":")" + kPassword + R"("}],
      "devices":{"SN-REF1":{"t":"IPC","dp":"d1"}}})"));
  bind("SN-REF1", "Door");
  auto& storage = ZTAppStorage::sharedInstance();
  auto& page = edit("SN-REF1");
  // Read before any change, so the refusal can be shown to leave the stored type as it was.
  const int32_t typeBefore = storage.readCloudDeviceLiveStreamWithSerialNumber("SN-REF1");
  page.deviceNameTextField->set_text("Porch");
  chooseLive(0);  // 清晰
  // Guards the test: if the type were already 1, choosing it again would prove nothing.
  ASSERT_NE(typeBefore, 1);
  // Only the next Register request fails, with result 16; any later one would succeed.
  ASSERT_TRUE(sim_->configure(R"({"faults":[{"match":"Register","result":16,"times":1}]})"));
  save();
  // The refusal is seen through a toast whose text carries the code.
  ASSERT_TRUE(pump([&] { return containsPart(toasttest::newToastTexts(), "16"); }));
  driver_.advance(100);
  EXPECT_TRUE(open()) << "the page stays for another try";
  EXPECT_EQ(modifyEvents_, 0);
  EXPECT_EQ(device_->getDeviceName().value_or(""), "Door");
  EXPECT_EQ(device_->liveStreamType(), typeBefore);
  EXPECT_EQ(storage.readCloudDeviceLiveStreamWithSerialNumber("SN-REF1"), typeBefore);
  EXPECT_EQ(boundName("SN-REF1"), "Door");
}

TEST_F(EditCloudDevice, AStreamChangeAloneSendsNothingAndIsKeptBySerialNumber) {
  ASSERT_TRUE(sim_->configure(R"({"accounts":[{"u":"ann","m":"13800000001","p":")" + kPassword + R"("}],
      "devices":{"SN-STR1":{"t":"IPC","dp":"d1"},"SN-STR2":{"t":"IPC","dp":"d2"}}})"));
  bind("SN-STR1", "Door");
  bind("SN-STR2", "Gate");
  auto& page = edit("SN-STR1");
  // Counted after the page is open, so only what saving sends is compared.
  const size_t before = sim_->requestCount();
  chooseLive(0);  // 清晰
  EXPECT_EQ(page.liveLabel->text(), "清晰");
  save();
  ASSERT_TRUE(pump([&] { return !open(); }));
  EXPECT_EQ(sim_->requestCount(), before) << "an unchanged name is not sent";
  EXPECT_EQ(modifyEvents_, 1);
  auto& storage = ZTAppStorage::sharedInstance();
  EXPECT_EQ(storage.readCloudDeviceLiveStreamWithSerialNumber("SN-STR1"), 1);
  // Stream types are stored per serial number, so saving SN-STR1 leaves SN-STR2 at the 3 it had.
  EXPECT_EQ(storage.readCloudDeviceLiveStreamWithSerialNumber("SN-STR2"), 3) << "another device keeps its type";
  EXPECT_EQ(device_->liveStreamType(), 1);
}

}  // namespace
}  // namespace pelora::app
