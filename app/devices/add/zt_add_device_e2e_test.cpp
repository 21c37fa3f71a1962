// The add-device page against the simulated recorder through the real
// device SDK, driven from the device list like a user: an address add that
// logs in, is stored and listed, a duplicate refused, a second port added
// and started live; a DDNS name resolved by the simulated cloud service,
// stored in its "name/server" form and played.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "app/devices/add/testing/add_device_fixture.h"
#include "app/foundation/manager/testing/bridges_environment.h"
#include "app/foundation/public_util/zt_public_util.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "devsdk/src/api/test/api_peers.h"

namespace pelora::app {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new BridgesEnvironment(1.0));

class AddDeviceRecorder : public AddDeviceFixture {
 protected:
  // Start live on the form shown, then the live page's windows on the
  // device's channels with pictures coming.
  ZTLiveViewController* startLiveAndWait(ui::Button& start, pelora::apitest::Recorder& rec,
                                         const std::string& streams) {
    driver_.tap(&start);
    ZTLiveViewController* live = nullptr;
    EXPECT_TRUE(pump([&] {
      live = dynamic_cast<ZTLiveViewController*>(nav_->top());
      return live != nullptr;
    })) << ::testing::PrintToString(toasttest::newToastTexts());
    if (!live) return nullptr;
    EXPECT_TRUE(pump([&] { return rec.sim.control("status").find(streams) != std::string::npos; }))
        << rec.sim.control("status");
    return live;
  }
  // The device added last, as the manager lists it.
  ZTDeviceInfoRef lastListed() {
    const auto list = manager->deviceInfoList();
    return list.empty() ? nullptr : list.back();
  }
};

TEST_F(AddDeviceRecorder, AddressAddsLogInStoreListRefuseTheSameAndStartLiveOnAnotherPort) {
  pelora::apitest::Recorder first, second;
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  const std::string port1 = std::to_string(first.http_port());
  const std::string port2 = std::to_string(second.http_port());

  // Save: logged in, stored with its kind, listed as a recorder, back on the list.
  ZTAddDeviceViewController* add = &openAddPage();
  EXPECT_EQ(add->addDeviceMethodLabel->text(), "P2P");
  chooseWay(*add, "IP/Domain");
  EXPECT_FALSE(add->localDeviceView->hidden());
  fillAddress(*add, "  Yard  ", "127.0.0.1", port1, "admin", pelora::apitest::kPassword);
  driver_.tap(add->saveButton.get());
  ASSERT_TRUE(pump([&] { return nav_->top() == page_; }))
      << ::testing::PrintToString(toasttest::newToastTexts());
  EXPECT_EQ(addEvents, 1);
  const auto stored = localDao->allLocalDeviceInfoList();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].deviceName, "Yard");
  EXPECT_EQ(stored[0].ip, "127.0.0.1");
  EXPECT_EQ(stored[0].port, first.http_port());
  EXPECT_EQ(stored[0].password, pelora::apitest::kPassword);
  EXPECT_EQ(stored[0].DVRType, 1);
  ASSERT_TRUE(pump([&] { return page_->deviceInfoList.size() == 1 && row(0); }));
  EXPECT_EQ(row(0)->dmLabel->text(), "Yard");
  EXPECT_EQ(row(0)->dmType->text(), "类型:NVR");

  // The same address and port again: refused, nothing more stored, the page stays.
  add = &openAddPage();
  chooseWay(*add, "IP/Domain");
  fillAddress(*add, "Again", "127.0.0.1", port1, "admin", pelora::apitest::kPassword);
  driver_.tap(add->saveButton.get());
  const auto toasts = toastsUntil("设备已存在");
  EXPECT_NE(std::find(toasts.begin(), toasts.end(), "设备已存在"), toasts.end()) << ::testing::PrintToString(toasts);
  EXPECT_EQ(nav_->top(), add);
  EXPECT_EQ(localDao->allLocalDeviceInfoList().size(), 1u);
  EXPECT_EQ(addEvents, 1);

  // The same address on another port is a second device; start live plays its channels.
  waitForToastsToGo();
  fill(*add->localDeviceNameTextField, "Gate");
  fill(*add->localDevicePortTextField, port2);
  auto* live = startLiveAndWait(*add->startLocalLiveButton, second, "streams=4");
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(addEvents, 2);
  EXPECT_EQ(localDao->allLocalDeviceInfoList().size(), 2u);
  const auto device = lastListed();
  ASSERT_NE(device, nullptr);
  const auto windows = live->liveModel()->getCurrentPageCellList();
  ASSERT_EQ(windows.size(), 4u);
  for (const auto& w : windows) EXPECT_EQ(w->channelInfo()->deviceId(), device->deviceId());
  // Pictures reach the new page's windows.
  std::map<ui::View*, int> frames;
  live->frameSink = [&](ui::View& v, const uint8_t*, int, int) { ++frames[&v]; };
  EXPECT_TRUE(pump([&] { return frames.size() == 4; })) << frames.size();
  live->frameSink = nullptr;
  EXPECT_EQ(first.sim.control("status").find("streams=4"), std::string::npos);
  closeLivePages(second.sim);
}

TEST_F(AddDeviceRecorder, DdnsNameIsStoredWithItsServerLogsInThroughTheLookupAndPlays) {
  pelora::apitest::Recorder rec;
  ASSERT_TRUE(rec.ok());
  const std::string ports = std::to_string(rec.http_port()) + ";" + std::to_string(rec.sim.port);
  pelora::cloudtest::CloudSim cloud(R"({"devices":{"cam01":{"data":{"pl":"http;sdk","lp":")" + ports +
                                    R"(","np":")" + ports + R"(","ip":"127.0.0.1","li":"127.0.0.1","sn":"SN1"}}}})");
  ASSERT_TRUE(cloud.ok());
  // The Chinese site is the simulated service; its host names the DDNS server.
  auto& storage = ZTAppStorage::sharedInstance();
  storage.writeAppModel(kAppModelChina);
  ASSERT_TRUE(storage.writeCloudSiteURL(kAppModelChina, cloud.base()));
  const std::string host = "127.0.0.1:" + std::to_string(cloud.port());

  ZTAddDeviceViewController& add = openAddPage();
  chooseWay(add, "RERIDO");
  EXPECT_EQ(add.reRIDOServerAddressLabel->text(), host);
  fill(*add.reRIDODeviceNameTextField, "Lobby");
  fill(*add.reRIDODeviceDomainNameTextField, "cam01");
  fill(*add.reRIDOPasswordTextField, pelora::apitest::kPassword);
  EXPECT_EQ(add.reRIDODeviceUserNameTextField->text(), "admin");
  auto* live = startLiveAndWait(*add.startRERIDOLiveButton, rec, "streams=4");
  ASSERT_NE(live, nullptr);
  const auto stored = localDao->allLocalDeviceInfoList();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].ip, "cam01/" + host);
  EXPECT_EQ(stored[0].port, 0);
  EXPECT_NE(cloud.requests().find("\"cam01\""), std::string::npos) << cloud.requests();
  closeLivePages(rec.sim);
  storage.writeCloudSiteURL(kAppModelChina, "");
}

}  // namespace
}  // namespace pelora::app
