// The login model through the real device SDK: the account's cloud devices
// from the simulated cloud service join a device list of the test's own
// with their stored stream types, and the login queued for them reaches the
// simulated recorder behind one, found by the SDK's lookup at the service.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/account/login/zt_login_model.h"
#include "app/foundation/cloud/testing/cloud_service_sim.h"
#include "app/foundation/manager/testing/bridges_environment.h"
#include "app/foundation/manager/testing/manager_fixture.h"
#include "app/foundation/sdk/zt_sdk.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "common/testing/test_support.h"
#include "devsdk/src/api/test/api_peers.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/runtime/reach/reachability.h"
#include "platform/runtime/text/digest.h"

namespace pelora::app {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new BridgesEnvironment(1.0));

class LoginModel : public ManagerFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.ready()) << sim_.log();
    ManagerFixture::SetUp();
    platform::Reachability::set_fake_status(platform::kReachableViaWiFi);
    ZTAppStorage& s = ZTAppStorage::sharedInstance();
    ASSERT_TRUE(s.writeCloudSiteURL(kAppModelChina, sim_.url()));
    s.writeAppModel(kAppModelChina);
    s.writeUserInfo(nullptr);
  }
  void TearDown() override {
    manager->waitForTasks();
    for (const auto& d : manager->deviceInfoList())
      if (d->userId.load() >= 0) ZTSDK::logout(d);
    ManagerFixture::TearDown();
    platform::Reachability::set_fake_status(std::nullopt);
  }
  // Runs the main loop until `done` or the deadline.
  static bool loopUntil(const std::function<bool()>& done) {
    return pelora::testing::wait_until([&] {
      platform::run_loop_for(0.02);
      return done();
    }, std::chrono::seconds(30));
  }
  ZTDeviceInfoRef bySerial(const std::string& sn) const {
    for (const auto& d : manager->deviceInfoList())
      if (auto c = d->cloudDeviceInfo(); c && c->serialNumber == sn) return d;
    return nullptr;
  }
  cloudtest::CloudServiceSim sim_;
};

TEST_F(LoginModel, AccountsDevicesJoinWithStoredStreamTypesAndOneReachesItsRecorder) {
  pelora::apitest::Recorder rec({"--kind", "2"});
  ASSERT_TRUE(rec.ok());
  const std::string h = std::to_string(rec.http_port()), s = std::to_string(rec.sim.port);
  const std::string digest = platform::md5_hex("pw-one");
  // The recorder's record as its cloud service keeps it; the second device
  // has no credentials of its own and cannot log in.
  ASSERT_TRUE(sim_.configure(R"({"accounts":[{"u":"ann","m":"13800000001","p":")" + digest + R"("}],
      "devices":{"SN-YARD":{"t":"NVR","n":"yard","pl":"http;sdk;live","lp":"80;6060;7070","np":")" + h + ";" + s +
                             ";" + s + R"(","ip":"127.0.0.1","li":"127.0.0.1","du":"admin","dp":")" +
                             pelora::apitest::kPasswordMd5 + R"(","sip":"127.0.0.1","os":"true"},
                 "SN-PORCH":{"t":"IPC","n":"porch"}},
      "bindings":{"SN-YARD":{"u":"ann","n2":"Yard"},"SN-PORCH":{"u":"ann","n2":"Porch"}}})"));
  ZTAppStorage::sharedInstance().writeCloudDeviceLiveStreamType(1, "SN-PORCH");
  // A device already listed keeps its record and stream types.
  auto listed = std::make_shared<ZTDeviceInfoBean>();
  auto listedRecord = std::make_shared<ZTCloudDeviceInfoBean>();
  listedRecord->serialNumber = "SN-PORCH";
  listedRecord->deviceName = "listed before";
  listed->setCloudDeviceInfo(listedRecord);
  listed->setLiveStreamType(2);
  manager->insertCloudDeviceWithDeviceInfo(listed);

  std::vector<std::string> events;
  auto& center = platform::NotificationCenter::default_center();
  auto a = center.observe(kEventLoginAccount, [&](const platform::Notification&) { events.push_back(kEventLoginAccount); });
  auto b = center.observe(kEventAddNewDevice, [&](const platform::Notification&) { events.push_back(kEventAddNewDevice); });
  bool ok = false, failed = false;
  ZTLoginModel(manager.get())
      .loginWithAccount(
          "13800000001", digest, [&](const KLORHttpResponse&) { failed = true; },
          [&](const KLORHttpResponse& reply) {
            ok = true;
            ASSERT_NE(reply.records<ZTCloudDeviceInfoBean>(), nullptr);
            EXPECT_EQ(reply.records<ZTCloudDeviceInfoBean>()->size(), 2u);
          });
  ASSERT_TRUE(loopUntil([&] { return ok || failed; }));
  ASSERT_TRUE(ok);
  EXPECT_EQ(events, (std::vector<std::string>{kEventLoginAccount, kEventAddNewDevice}));
  EXPECT_EQ(ZTAppStorage::sharedInstance().readUserInfo()->username, "ann");

  ASSERT_EQ(manager->deviceInfoList().size(), 2u);
  const auto porch = bySerial("SN-PORCH");
  EXPECT_EQ(porch, listed);
  EXPECT_EQ(porch->cloudDeviceInfo()->deviceName, "listed before");
  EXPECT_EQ(porch->liveStreamType(), 2);
  const auto yard = bySerial("SN-YARD");
  ASSERT_TRUE(yard);
  EXPECT_EQ(yard->liveStreamType(), 3);
  EXPECT_EQ(yard->recordingStreamType(), 3);
  EXPECT_EQ(yard->cloudDeviceInfo()->deviceName, "Yard");

  // The queued login found the recorder through the service.
  ASSERT_TRUE(pelora::testing::wait_until([&] { return yard->alreadyLoginFlag.load(); }, std::chrono::seconds(60)))
      << yard->lastErrorCode.load();
  EXPECT_GE(yard->userId.load(), 0);
  // The recorder reports a kind the device SDK does not serve: the cloud
  // device still counts as the SDK's, on line, with the recorder's channels.
  EXPECT_EQ(yard->DVRType(), 0);
  EXPECT_TRUE(yard->isDeviceOnLine());
  manager->waitForTasks();
  EXPECT_EQ(channels.channelInfoListByDeviceId("SN-YARD").size(), 4u);
  bool looked = false;
  const platform::Value requests = sim_.requests();
  ASSERT_NE(requests.array(), nullptr);
  for (const auto& r : *requests.array())
    looked = looked || (r["path"].to_string() == "/m/yard" && r["basic_user"].to_string() == "ann" &&
                        r["basic_password"].to_string() == digest);
  EXPECT_TRUE(looked);
}

}  // namespace
}  // namespace pelora::app
