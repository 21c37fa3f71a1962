// The push switches page over a device list of the test's own, signed in to
// a simulated cloud service, in a headless window on the driven clock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/account/push/zt_push_setting_view_controller.h"
#include "app/devices/list/testing/devices_cloud_fixture.h"
#include "app/foundation/toast/testing/toast_texts.h"
#include "platform/ui/view/localize.h"

namespace pelora::app {
namespace {

using platform::Value;

ZTDeviceInfoRef cloudDevice(const std::string& sn, const std::string& shareFlag = "false") {
  auto c = std::make_shared<ZTCloudDeviceInfoBean>();
  c->serialNumber = sn;
  c->deviceName = "cloud " + sn;
  c->shareDeviceFlag = shareFlag;
  auto d = std::make_shared<ZTDeviceInfoBean>();
  d->setCloudDeviceInfo(c);
  return d;
}

class PushSetting : public DevicesCloudFixture {
 protected:
  void SetUp() override {
    DevicesCloudFixture::SetUp();
    registerPushSettingScenes();
    ZTAppStorage::sharedInstance().writePushToken("rid-phone-1");
    toasttest::newToastTexts();
  }
  void TearDown() override {
    page_ = nullptr;
    ZTAppStorage::sharedInstance().writePushToken("");
    DevicesCloudFixture::TearDown();
  }
  // The section as the side menu makes it, over the manager's list.
  ZTPushSettingViewController& openPushPage() {
    auto page = std::make_shared<ZTPushSettingViewController>();
    page->manager = manager.get();
    nav_ = std::make_shared<ZTBaseNavigationController>(page, kPushSettingScene);
    ui::set_root_view_controller(*window_, nav_);
    window_->make_key_and_visible();
    driver_.advance(100);
    page_ = page.get();
    return *page_;
  }
  ZTVideoRowTableViewCell* row(int i) {
    return dynamic_cast<ZTVideoRowTableViewCell*>(page_->tableView->cell_for_row({0, i}));
  }
  void flip(int i) {
    ASSERT_NE(row(i), nullptr);
    driver_.tap(row(i)->switchButton.get());
    driver_.advance(50);
  }
  bool emptyShown() const { return !page_->noPushDevicesView->hidden() && !page_->noPushDevicesLabel->hidden(); }
  std::vector<Value> alarmSets() const {
    std::vector<Value> out;
    for (const Value& r : cloudtest::requestsOf(*sim_, "AlarmSet")) out.push_back(r["body"]);
    return out;
  }
  static bool stored(const std::string& id) { return ZTAppStorage::sharedInstance().readPushStatusByDeviceId(id); }

  ZTPushSettingViewController* page_ = nullptr;
};

TEST_F(PushSetting, OnlyOwnDevicesGetARowAndAnEmptyListSaysSo) {
  const auto demo = store(51086, "guest", "x", 1, true);
  manager->initDeviceList();
  manager->insertCloudDeviceWithDeviceInfo(cloudDevice("SN-SHARED", "true"));

  // Only the demo device and a shared one: nothing to switch.
  openPushPage();
  EXPECT_TRUE(page_->deviceInfoList.empty());
  EXPECT_EQ(page_->tableView->number_of_rows(0), 0);
  EXPECT_TRUE(emptyShown());

  // An own recorder and an own cloud device join: a fresh page lists them
  // in list order with their names, logos and stored switches.
  const auto rec = store(6060, "admin", "admin", 1);
  manager->initDeviceList();
  manager->insertCloudDeviceWithDeviceInfo(cloudDevice("SN-SHARED", "true"));
  manager->insertCloudDeviceWithDeviceInfo(cloudDevice("SN-OWN"));
  ZTAppStorage::sharedInstance().writePushDictionary({{"SN-OWN", Value(true)}});
  openPushPage();
  ASSERT_EQ(page_->deviceInfoList.size(), 2u);
  EXPECT_FALSE(emptyShown());
  struct Want {
    const char* name;
    const char* logo;
    bool on;
  };
  const Want want[] = {{"device at 6060", "本地设备", false}, {"cloud SN-OWN", "云设备", true}};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(want[i].name);
    ASSERT_NE(row(i), nullptr);
    EXPECT_EQ(row(i)->deviceNameLabel->text(), want[i].name);
    EXPECT_EQ(ZTVideoRowTableViewCell::logoNameOf(*page_->deviceInfoList[i]), want[i].logo);
    EXPECT_EQ(row(i)->switchButton->is_on(), want[i].on);
  }
  (void)demo;
  (void)rec;
}

TEST_F(PushSetting, ALocalDevicesSwitchIsStoredAtOnceWhileTheManagerReadsIt) {
  const auto rec = store(6060, "admin", "admin", 1);
  manager->initDeviceList();
  const std::string id = std::to_string(rec.rowid);
  openPushPage();
  ASSERT_EQ(page_->deviceInfoList.size(), 1u);

  // The device manager reads the switches on its own threads meanwhile;
  // every read sees a whole dictionary.
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!stop) {
      const Value d = ZTAppStorage::sharedInstance().readPushDictionary();
      if (!d.is_null()) {
        EXPECT_NE(d.dict(), nullptr);
      }
      (void)ZTAppStorage::sharedInstance().readPushStatusByDeviceId(id);
      ++reads;
    }
  });
  for (bool want : {true, false, true}) {
    flip(0);
    EXPECT_EQ(stored(id), want);
    EXPECT_EQ(row(0)->switchButton->is_on(), want);
  }
  stop = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_TRUE(alarmSets().empty()) << "a local device's switch tells the service nothing";
  // Switches of other devices, stored before, stay.
  ZTAppStorage::sharedInstance().writePushDictionary({{"gone", Value(true)}, {id, Value(true)}});
  flip(0);
  EXPECT_TRUE(stored("gone"));
  EXPECT_FALSE(stored(id));
}

TEST_F(PushSetting, ACloudDevicesSwitchIsStoredOnlyWhenTheServiceTookIt) {
  ASSERT_TRUE(sim_->configure(R"({"accounts":[{"u":"ann","p":")" + accountPassword() + R"("}],
      "devices":{"SN-YARD":{"t":"NVR","n":"yard"}},"bindings":{"SN-YARD":{"u":"ann","n2":"Yard"}}})"));
  struct Case {
    const char* name;
    const char* fault;  // how the service answers the next AlarmSet
    bool taken;
  };
  const Case cases[] = {
      {"refused", R"({"faults":[{"match":"AlarmSet","result":23,"times":1}]})", false},
      {"silent", R"({"faults":[{"match":"AlarmSet","silence":true,"times":1}]})", false},
      {"taken", nullptr, true},
  };
  manager->insertCloudDeviceWithDeviceInfo(cloudDevice("SN-YARD"));
  openPushPage();
  ASSERT_EQ(page_->deviceInfoList.size(), 1u);
  size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fault) {
      ASSERT_TRUE(sim_->configure(c.fault));
    }
    toasttest::newToastTexts();
    flip(0);
    // The request leaves while the loading indicator shows.
    ASSERT_TRUE(pump([&] { return alarmSets().size() == sent + 1; }));
    const Value body = alarmSets().back();
    EXPECT_EQ(body["mi"].to_string(), "rid-phone-1");
    EXPECT_EQ(body["sn"].to_string(), "SN-YARD");
    EXPECT_EQ(body["af"].to_string(), "true");
    ++sent;
    // A silent service answers nothing until the client's 30 s are up.
    bool failed = false;
    ASSERT_TRUE(pump([&] {
      if (!c.taken) driver_.advance(1000);
      for (const auto& t : toasttest::newToastTexts()) failed = failed || t == ui::localized(kPushSettingFailedText);
      return c.taken ? stored("SN-YARD") : failed;
    }));
    // The loading indicator fades away.
    driver_.advance(1000);
    EXPECT_EQ(stored("SN-YARD"), c.taken);
    EXPECT_EQ(row(0)->switchButton->is_on(), c.taken);
  }
  EXPECT_EQ(sim_->state()["alarms"]["rid-phone-1/SN-YARD"].to_string(), "true");

  // Off again; with no push id stored the request still goes, its id empty.
  ZTAppStorage::sharedInstance().writePushToken("");
  flip(0);
  ASSERT_TRUE(pump([&] { return !stored("SN-YARD"); }));
  EXPECT_EQ(alarmSets().back()["mi"].to_string(), "");
  EXPECT_EQ(alarmSets().back()["af"].to_string(), "false");
  EXPECT_FALSE(row(0)->switchButton->is_on());
}

}  // namespace
}  // namespace pelora::app
