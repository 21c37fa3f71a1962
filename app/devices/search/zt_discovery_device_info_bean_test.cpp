// The found-device record and the way answers reach the search page's list,
// without a network: address numbers and names, the sort, the answers kept
// and dropped.
#include "app/devices/search/zt_discovery_device_info_bean.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/devices/search/zt_auto_search_device_view_controller.h"
#include "app/foundation/database/zt_database.h"
#include "app/foundation/database/zt_local_device_info.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "common/testing/test_support.h"
#include "platform/runtime/paths/paths.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/screen.h"

namespace pelora::app {
namespace {

// Starts from a zeroed record and copies at most 63 bytes into each 64-byte slot, so every slot
// keeps a terminating NUL in its last byte.
DISCOVERY_DEVICE_INFO answer(const std::string& ip, const std::string& hardware, const std::string& serial = "SN") {
  DISCOVERY_DEVICE_INFO d{};
  std::strncpy(d.szIP, ip.c_str(), DISCOVERY_FIELD_LEN - 1);
  std::strncpy(d.szHardware, hardware.c_str(), DISCOVERY_FIELD_LEN - 1);
  std::strncpy(d.szSerial, serial.c_str(), DISCOVERY_FIELD_LEN - 1);
  std::strncpy(d.szMAC, "00:11:22:33:44:55", DISCOVERY_FIELD_LEN - 1);
  std::strncpy(d.szName, "Maker", DISCOVERY_FIELD_LEN - 1);
  std::strncpy(d.szVersion, "1.2", DISCOVERY_FIELD_LEN - 1);
  return d;
}

// Goes through fromDiscovery just as the search does; for an address it cannot parse, the test
// fails with that address shown and the result is null.
ZTDiscoveryDeviceInfoRef record(const std::string& ip) {
  auto r = ZTDiscoveryDeviceInfoBean::fromDiscovery(answer(ip, "NVR"));
  EXPECT_TRUE(r) << ip;
  return r ? std::make_shared<ZTDiscoveryDeviceInfoBean>(*r) : nullptr;
}

std::vector<std::string> ips(const std::vector<ZTDiscoveryDeviceInfoRef>& list) {
  std::vector<std::string> out;
  for (const auto& r : list) out.push_back(r->ip);
  return out;
}

TEST(DiscoveryRecord, AddressesSortAsNumbersNotAsText) {
  const struct {
    std::vector<std::string> given, sorted;
  } cases[] = {
      {{"192.168.1.10", "192.168.1.9"}, {"192.168.1.9", "192.168.1.10"}},
      {{"192.168.0.1", "10.0.0.1"}, {"10.0.0.1", "192.168.0.1"}},
      // The first part weighs most, and the top bit does not make a number negative.
      {{"200.0.0.1", "9.255.255.255", "128.0.0.0", "1.2.3.4"}, {"1.2.3.4", "9.255.255.255", "128.0.0.0", "200.0.0.1"}},
  };
  for (const auto& c : cases) {
    std::vector<ZTDiscoveryDeviceInfoRef> list;
    for (const auto& ip : c.given) list.push_back(record(ip));
    sortByAddress(list);
    EXPECT_EQ(ips(list), c.sorted);
  }
  // The bytes C0 A8 01 0A are 192, 168, 1 and 10, with the first part in the highest byte.
  EXPECT_EQ(record("192.168.1.10")->u32Ip, 0xC0A8010Au);
}

TEST(DiscoveryRecord, AnswerBecomesARecordNamedAfterItsHardwareAndLastPart) {
  auto r = ZTDiscoveryDeviceInfoBean::fromDiscovery(answer("192.168.1.23", "IPC", "SN-1"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->deviceName, "IPC(23)");
  EXPECT_EQ(r->ip, "192.168.1.23");
  EXPECT_EQ(r->deviceType, "IPC");
  EXPECT_FALSE(r->isAdd);
  EXPECT_FALSE(r->isSelected);
  EXPECT_FALSE(r->deviceAddError);
  EXPECT_EQ(r->description(),
            "Name : IPC(23) | Addr : 192.168.1.23 | Type : IPC | Sn : SN-1 | Mac : 00:11:22:33:44:55 | Manu : Maker | "
            "Ver : 1.2");
}

TEST(DiscoveryRecord, AnswersWithoutADottedIPv4AddressAreSkipped) {
  // These cover too few parts, too many parts, a part over 255, a host name, IPv6, a trailing
  // space and a letter, and each one must be rejected.
  for (const char* ip : {"", "cam.local", "192.168.1", "192.168.1.256", "1.2.3.4.5", "fe80::1", "192.168.1.9 ",
                         "192.168.1.x"}) {
    EXPECT_FALSE(ZTDiscoveryDeviceInfoBean::fromDiscovery(answer(ip, "NVR"))) << '"' << ip << '"';
  }
  // A slot filled to its last byte is read within its 64 bytes.
  DISCOVERY_DEVICE_INFO full = answer("10.1.2.3", "");
  // This overwrites the terminator, so the slot has no NUL at all; the read still stops at 64
  // bytes.
  std::memset(full.szHardware, 'H', DISCOVERY_FIELD_LEN);
  auto r = ZTDiscoveryDeviceInfoBean::fromDiscovery(full);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->deviceType, std::string(DISCOVERY_FIELD_LEN, 'H'));
}

class DiscoveryAnswers : public ::testing::Test {
 protected:
  // Each test gets a fresh database file in its own temporary directory, so addresses stored by
  // one test are not seen as already added in another.
  void SetUp() override {
    db_ = std::make_unique<ZTDatabase>(dir_.file("db/devices.db"));
    dao_ = std::make_unique<ZTLocalDeviceInfoDao>(*db_);
  }
  // Clears the process-wide current collector so that callbacks made by a later test cannot reach
  // this test's collector.
  void TearDown() override { ZTDiscoveryCollector::setCurrent(nullptr); }
  pelora::testing::TempDir dir_;
  std::unique_ptr<ZTDatabase> db_;
  std::unique_ptr<ZTLocalDeviceInfoDao> dao_;
};

TEST_F(DiscoveryAnswers, FirstAnswerOfAnAddressIsKeptAndStoredAddressesAreMarked) {
  ZTLocalDeviceInfoBean stored;
  stored.ip = "192.168.1.23";
  stored.port = 8000;
  stored.deviceName = "stored";
  ASSERT_TRUE(dao_->insertLocalDeviceInfo(stored));
  auto collector = std::make_shared<ZTDiscoveryCollector>(*dao_);
  ZTDiscoveryCollector::setCurrent(collector);

  // The second .10 answer ("LATE") must lose to the first, "cam.local" must be dropped, and .23
  // matches the stored row.
  const DISCOVERY_DEVICE_INFO answers[] = {
      answer("192.168.1.10", "NVR"), answer("192.168.1.9", "IPC"), answer("192.168.1.10", "LATE"),
      answer("cam.local", "NVR"),    answer("192.168.1.23", "NVR"),
  };
  // A null answer comes first, and the later check for exactly three addresses shows that it added
  // nothing.
  ZTAutoSearchDiscoveryCallBack(nullptr, 0);
  for (const auto& a : answers) ZTAutoSearchDiscoveryCallBack(&a, 0);

  const auto found = collector->sortedCopy();
  ASSERT_EQ(ips(found), (std::vector<std::string>{"192.168.1.9", "192.168.1.10", "192.168.1.23"}));
  // found[1] is .10; its type comes from the first answer, not from "LATE", and the name is built
  // from it.
  EXPECT_EQ(found[1]->deviceType, "NVR");
  EXPECT_EQ(found[1]->deviceName, "NVR(10)");
  // Only .23, whose address is stored, is marked added, even though the stored row has port 8000
  // and the answer carries no port.
  EXPECT_EQ((std::vector<bool>{found[0]->isAdd, found[1]->isAdd, found[2]->isAdd}),
            (std::vector<bool>{false, false, true}));
  // Each search starts empty.
  collector->clear();
  EXPECT_TRUE(collector->sortedCopy().empty());
}

TEST_F(DiscoveryAnswers, AnswersForAPageThatWentAwayAreDropped) {
  auto gone = std::make_shared<ZTDiscoveryCollector>(*dao_);
  ZTDiscoveryCollector::setCurrent(gone);
  // The current collector is held only weakly, so releasing the last shared_ptr leaves the
  // callback with nothing to append to.
  gone.reset();
  const DISCOVERY_DEVICE_INFO a = answer("192.168.1.9", "NVR");
  ZTAutoSearchDiscoveryCallBack(&a, 0);  // nothing to reach: dropped

  // The newest page's collector takes the answers from then on.
  auto newest = std::make_shared<ZTDiscoveryCollector>(*dao_);
  ZTDiscoveryCollector::setCurrent(newest);
  // The new collector starts empty, which shows the dropped answer was not kept anywhere for
  // later.
  EXPECT_TRUE(newest->sortedCopy().empty());
  ZTAutoSearchDiscoveryCallBack(&a, 0);
  EXPECT_EQ(ips(newest->sortedCopy()), std::vector<std::string>{"192.168.1.9"});
}

TEST(DiscoveryScenes, TheAddWayPopUpMakesTheSearchPageByItsIdentifier) {
  registerDeviceSearchScenes();
  // The identifier given at registration is what the lookup uses to build the page; the registry
  // is cleared afterwards so later tests start without it.
  auto page = ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("ZTAutoSearchDeviceViewController");
  EXPECT_NE(dynamic_cast<ZTAutoSearchDeviceViewController*>(page.get()), nullptr);
  ui::SceneRegistry::clear();
}

// The batch's account page fills its password field from the default
// password setting.
TEST(DeviceAccountPage, ThePasswordFieldShowsTheDefaultPasswordSetting) {
  const char* key = "STORAGE_DEFAULT_DEVICE_PASSWORD";
  pelora::testing::TempDir dir;
  setenv("PELORA_SECRETS_KEYRING", "0", 1);
  // Points the app's paths at the temporary directory, so the settings written below stay in it.
  platform::set_paths_root(dir.path());
  ui::Driver driver;
  ui::Screen::configure({320, 568}, 1);
  platform::Settings& settings = ZTAppStorage::sharedInstance().store();
  const struct {
    std::optional<std::string> stored;
    const char* shown;
  } cases[] = {{"zebra-7", "zebra-7"}, {std::nullopt, "840297"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    if (c.stored)
      settings.set(key, platform::Value(*c.stored));
    else
      settings.remove(key);
    auto page = std::make_shared<ZTDeviceAccountViewController>();
    // Calling view() loads the page, which runs init_views and fills the password field before it
    // is read.
    page->view();
    EXPECT_EQ(page->passwordTextField->text(), c.shown);
  }
}

}  // namespace
}  // namespace pelora::app
