// The device manager over a real database file and the real SDKs, against
// the simulated recorder, camera and VMS: the list and its parallel logins,
// the VMS fallback, adding, the cloud merges, alarm polling, network changes
// and the demo device's play count. The process runs on a clock four times
// faster than real time, so the SDKs' time-outs pass quickly.
#include "app/foundation/manager/zt_device_info_manager.h"
#include "app/foundation/manager/testing/bridges_environment.h"
#include "app/foundation/manager/testing/manager_fixture.h"

#include <gtest/gtest.h>


#include <any>
#include <atomic>
#include <memory>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/foundation/codes/zt_code_manager.h"
#include "app/foundation/database/zt_alarm_event.h"
#include "app/foundation/database/zt_database.h"
#include "app/foundation/database/zt_local_device_info.h"
#include "app/foundation/sdk/zt_sdk.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/vms/zt_vms_sdk.h"
#include "common/clock.h"
#include "common/port_range.h"
#include "common/testing/test_support.h"
#include "devsdk/src/api/sdk_api.h"
#include "devsdk/src/api/test/api_peers.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/runtime/paths/paths.h"
#include "platform/runtime/reach/reachability.h"
#include "vmssdk/sdk/yapi/testing/vms_sim.h"

namespace pelora::app {
namespace {

using namespace std::chrono_literals;
using ns_NetSDK::testing::VmsSim;
using pelora::testing::wait_until;

// Each recorder logout message counts once here, so the network test can expect exactly one more
// per closed recorder session.
constexpr int kVmpLogout = 1;  // VMP message type
// Every VMS simulator starts with this password, and every stored VMS row uses it, so the VMS
// logins succeed.
constexpr char kVmsPassword[] = "vms-pass";

// Registering at namespace scope makes gtest set up the bridges environment once, before any test
// in this binary runs; the pointer is kept only so the call runs during static initialisation.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new BridgesEnvironment);

// Notifications of one name with their "DeviceId".
struct Posted {
  // Observing starts in the constructor, so only posts made after a Posted exists are recorded.
  // Each post appends its DeviceId, or an empty string when it carries none, so size() counts
  // every post and count() counts those of one device.
  explicit Posted(const std::string& name)
      : obs(platform::NotificationCenter::default_center().observe(name, [this](const platform::Notification& n) {
          // Posts can arrive on SDK login threads while the test thread reads the list, so every
          // access goes through mu.
          std::lock_guard<std::mutex> g(mu);
          const auto* id = n.info<std::string>(kDeviceIdKey);
          ids.push_back(id ? *id : "");
        })) {}
  // std::count over the recorded ids: a device announced twice, such as the VMS fallback's two
  // attempts, counts 2.
  size_t count(const std::string& id) {
    std::lock_guard<std::mutex> g(mu);
    return static_cast<size_t>(std::count(ids.begin(), ids.end(), id));
  }
  size_t size() {
    std::lock_guard<std::mutex> g(mu);
    return ids.size();
  }
  // mu and ids are declared before obs, so they exist before the observing callback is installed
  // and are destroyed only after obs goes.
  std::mutex mu;
  std::vector<std::string> ids;
  platform::Observation obs;
};

class DeviceManager : public ManagerFixture {
 protected:
  // A device without an id is looked up under the empty string.
  std::vector<ZTChannelInfoRef> channelsOf(const ZTDeviceInfoRef& d) {
    return channels.channelInfoListByDeviceId(d->deviceId().value_or(""));
  }
  // A null device counts as off line, so wait_until predicates can use listed() results without
  // checking them first.
  bool online(const ZTDeviceInfoRef& d) { return d && d->isDeviceOnLine(); }
  // Builds a dictionary with each given id set to true and writes it as the push dictionary. An
  // empty list writes an empty dictionary, which is how a case turns every switch off.
  void pushOn(const std::vector<std::string>& ids) {
    platform::Value::Dict dict;
    for (const auto& id : ids) dict[id] = platform::Value(true);
    ZTAppStorage::sharedInstance().writePushDictionary(dict);
  }
};

// The device carries only a cloud record. Without `complete` it has no user name or dynamic
// password, and the cloud test shows such a record fails to log in with -1000.
ZTDeviceInfoRef cloudDevice(const std::string& serial, bool complete = false) {
  auto c = std::make_shared<ZTCloudDeviceInfoBean>();
  c->serialNumber = serial;
  c->deviceName = "cloud " + serial;
  if (complete) {
    c->deviceUserName = "admin";
    c->dynamicPassword = "dp";
  }
  auto d = std::make_shared<ZTDeviceInfoBean>();
  d->setCloudDeviceInfo(c);
  return d;
}

// Four kinds of device in one list: the demo recorder, a recorder, a one-channel camera and a VMS.
// The test holds one login back to show that the others do not wait for it.
TEST_F(DeviceManager, TheListLoadsAndEveryDeviceLogsInOnItsOwnTask) {
  apitest::Recorder demoSim({"--channels", "4", "--user", "guest"});
  apitest::Recorder recorderSim({"--channels", "4"});
  apitest::Camera cameraSim(554);
  VmsSim vmsSim({"--password", kVmsPassword});
  ASSERT_TRUE(demoSim.ok() && recorderSim.ok() && cameraSim.ok() && vmsSim.ready());
  // The demo row is stored first with its own extra arguments, and after initDeviceList it is the
  // first entry of the list.
  const auto demoRow = store(demoSim.http_port(), "admin", "admin", 0, true);
  const auto recorderRow = store(recorderSim.http_port(), "admin", "admin");
  const auto cameraRow = store(cameraSim.http_port(), "admin", "admin");
  const auto vmsRow = store(vmsSim.port(), "admin", kVmsPassword, 2);

  manager->initDeviceList();
  const auto list = manager->deviceInfoList();
  ASSERT_EQ(list.size(), 4u);
  const auto demo = listed(demoRow), recorder = listed(recorderRow), camera = listed(cameraRow), vms = listed(vmsRow);
  ASSERT_TRUE(demo && recorder && camera && vms);
  // The demo device heads the list and already has a DVR type of 1 before anything logs in.
  EXPECT_EQ(list[0], demo);
  EXPECT_EQ(demo->DVRType(), 1);
  {
    const auto standIns = channelsOf(demo);
    ASSERT_EQ(standIns.size(), 4u);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(standIns[i]->channelDetailInfo()->channelIndex.load(), i + 1);
      EXPECT_EQ(standIns[i]->channelDetailInfo()->channelName(), "IPCamera 0" + std::to_string(i + 1));
    }
  }

  // The recorder's login waits on its lock while the others go on.
  Posted logins(kEventSdkDeviceLogin);
  {
    // Holding the recorder's login lock stalls only its own login task. loginAllDevice returns,
    // and the camera and the VMS still come on line, which shows the logins run in parallel.
    std::lock_guard<std::mutex> held(recorder->loginLock());
    manager->loginAllDevice();
    ASSERT_TRUE(wait_until([&] { return online(camera) && online(vms); }, 30s));
    EXPECT_FALSE(online(recorder));
    // No login has been announced for the stalled recorder while the lock is held.
    EXPECT_EQ(logins.count(recorder->deviceId().value()), 0u);
  }
  // Leaving the scope releases the lock, and the recorder's queued login then finishes and brings
  // its four channels.
  ASSERT_TRUE(wait_until([&] { return online(recorder) && channelsOf(recorder).size() == 4; }, 30s));
  // Three devices are logged in; the demo device stays out of the logged list.
  EXPECT_EQ(manager->loggedDeviceInfoList().size(), 3u);
  // The SDK session id finds the recorder and the VMS session id finds the VMS; each lookup uses
  // its own id field.
  EXPECT_EQ(manager->deviceInfoByUserId(recorder->userId.load()), recorder);
  EXPECT_EQ(manager->deviceInfoByUserId2(vms->userId2.load()), vms);
  EXPECT_EQ(recorder->DVRType(), 1);
  EXPECT_EQ(camera->DVRType(), 0);

  // The demo device is not logged in while nobody plays it: once every
  // queued task has run, its simulator saw no session.
  EXPECT_TRUE(wait_until([&] { return channelsOf(camera).size() == 1 && channelsOf(vms).size() == 6; }, 30s));
  manager.reset();
  EXPECT_FALSE(online(demo));
  // The simulator's status line reads "ok sessions=N alarms=N streams=N", and here every count is
  // zero.
  EXPECT_EQ(demoSim.sim.control("status"), "ok sessions=0 alarms=0 streams=0\n");
  EXPECT_EQ(channelsOf(demo).size(), 4u);
}

TEST_F(DeviceManager, ACloudReloadReplacesOnlyTheCloudPart) {
  // A local row on port 1 never needs to log in; only its place at the head of the list matters
  // here.
  const auto localRow = store(1, "admin", "x");
  manager->initDeviceList();
  const auto local = listed(localRow);
  // Three cloud devices, two of them next to each other after the local one.
  const auto a = cloudDevice("SN-A"), b = cloudDevice("SN-B"), c = cloudDevice("SN-C");
  // Each insert appends after the local device, so the list runs local, A, B, C.
  for (const auto& d : {a, b, c}) manager->insertCloudDeviceWithDeviceInfo(d);
  // A second record with an already listed serial is not added, and the count stays at 4.
  manager->insertCloudDeviceWithDeviceInfo(cloudDevice("SN-A"));  // already listed
  ASSERT_EQ(manager->deviceInfoList().size(), 4u);
  // A value set on the listed B object must survive the reload, which shows the reload keeps that
  // object rather than listing b2.
  b->setDVRType(1);  // learnt at an earlier login

  // B comes back renamed, D is new; A and C are gone.
  const auto b2 = cloudDevice("SN-B");
  // The copy gives b2 its own cloud record with the same serial and a new name.
  auto renamed = std::make_shared<ZTCloudDeviceInfoBean>(*b2->cloudDeviceInfo());
  renamed->deviceName = "renamed";
  b2->setCloudDeviceInfo(renamed);
  const auto d = cloudDevice("SN-D");
  // The reload drops A and C, keeps B in place with b2's cloud record, and appends D; the local
  // device keeps index 0.
  manager->reloadCloudDeviceListAndChannelListWithDeviceList({b2, d});
  auto list = manager->deviceInfoList();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], local);
  EXPECT_EQ(list[1], b) << "the listed record stays, with the new cloud record";
  EXPECT_EQ(b->cloudDeviceInfo()->deviceName, "renamed");
  EXPECT_EQ(b->DVRType(), 1);
  EXPECT_EQ(list[2], d);

  // Incomplete records are never logged in: D's login fails on its record.
  manager->reloadCloudDeviceListAndChannelListWithDeviceList({});
  list = manager->deviceInfoList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], local);
  EXPECT_EQ(localDao->allLocalDeviceInfoList().size(), 1u);

  // Logging out a cloud device whose record cannot log in answers YES at once.
  ZTError e;
  // SN-E has no user name or dynamic password, so logoutDevice answers true at once with error
  // code 0.
  EXPECT_TRUE(manager->logoutDevice(cloudDevice("SN-E"), &e));
  EXPECT_EQ(e.code, 0);
  ZTError loginError;
  // The same kind of incomplete record fails to log in with -1000 and the localized failure
  // message.
  manager->loginDevice(cloudDevice("SN-F"), &loginError);
  EXPECT_EQ(loginError.code, -1000);
  EXPECT_EQ(loginError.message, platform::localized("连接失败"));
}

TEST_F(DeviceManager, AddingLogsInStoresAndListsOrFailsWithoutATrace) {
  apitest::Recorder sim({"--channels", "4"});
  ASSERT_TRUE(sim.ok());
  // Every call builds new objects for the same address, so the duplicate check below must match
  // devices by their address, not by object.
  auto fresh = [&](const std::string& password) {
    auto b = std::make_shared<ZTLocalDeviceInfoBean>();
    b->ip = "127.0.0.1";
    b->port = sim.http_port();
    b->deviceUserName = "admin";
    b->password = password;
    auto d = std::make_shared<ZTDeviceInfoBean>();
    d->setLocalDeviceInfo(b);
    return d;
  };
  // The first 14 characters of the status line keep only the session count. For example, "ok
  // sessions=0 alarms=0 streams=0\n" gives "ok sessions=0 ".
  const auto sessions = [&] { return sim.sim.control("status").substr(0, 14); };

  {
    SCOPED_TRACE("a record that is neither local nor cloud");
    ZTError e;
    // A device with neither a local nor a cloud record fails at once with -1000, before any login.
    manager->addDevice(std::make_shared<ZTDeviceInfoBean>(), &e);
    EXPECT_EQ(e.code, -1000);
    EXPECT_EQ(e.message, platform::localized("未知错误"));
  }
  {
    SCOPED_TRACE("the device refuses the login");
    ZTError e;
    // The device's refusal code, 101, is passed through as the error code, with the code manager's
    // text for it as the message.
    manager->addDevice(fresh("wrong"), &e);
    EXPECT_EQ(e.code, 101);
    EXPECT_EQ(e.message, ZTCodeManager::errorStringByCode(101));
  }
  {
    SCOPED_TRACE("storing fails: the session is closed again");
    // Renaming the table makes storing fail after the login has succeeded. The add must report
    // -1000, leave the device off line and close the session it opened. The table is renamed back
    // so that the later steps use it.
    ASSERT_TRUE(db->execute("ALTER TABLE \"ZTLocalDeviceInfo\" RENAME TO \"Elsewhere\""));
    ZTError e;
    const auto d = fresh("admin");
    manager->addDevice(d, &e);
    EXPECT_EQ(e.code, -1000);
    EXPECT_EQ(e.message, platform::localized("未知错误"));
    EXPECT_FALSE(d->isDeviceOnLine());
    // The simulator may see the logout a little later than the add returns, so the test waits for
    // zero sessions.
    EXPECT_TRUE(wait_until([&] { return sessions() == "ok sessions=0 "; }, 20s)) << sessions();
    ASSERT_TRUE(db->execute("ALTER TABLE \"Elsewhere\" RENAME TO \"ZTLocalDeviceInfo\""));
  }
  // None of the three failed adds left the device in the list or in the table.
  EXPECT_TRUE(manager->deviceInfoList().empty());
  EXPECT_TRUE(localDao->allLocalDeviceInfoList().empty());

  const auto added = fresh("admin");
  ZTError e;
  manager->addDevice(added, &e);
  EXPECT_EQ(e.code, 0);
  ASSERT_EQ(manager->deviceInfoList().size(), 1u);
  const auto stored = localDao->allLocalDeviceInfoList();
  ASSERT_EQ(stored.size(), 1u);
  // The device id of an added device is the rowid of its new row, as a string.
  EXPECT_EQ(added->deviceId(), std::to_string(stored[0].rowid));
  // The DVR type learnt at login is stored with the row: 1 for this recorder.
  EXPECT_EQ(stored[0].DVRType, 1);
  EXPECT_EQ(channelsOf(added).size(), 4u);

  ZTError again;
  // A second record of the same address is refused as existing, no second row is written, and the
  // simulator settles at one session.
  manager->addDevice(fresh("admin"), &again);
  EXPECT_EQ(again.code, -1000);
  EXPECT_EQ(again.message, platform::localized("设备已存在"));
  EXPECT_EQ(localDao->allLocalDeviceInfoList().size(), 1u);
  EXPECT_TRUE(wait_until([&] { return sessions() == "ok sessions=1 "; }, 20s)) << sessions();

  // Deleting forgets it everywhere and closes the session.
  manager->deleteDevice(added);
  EXPECT_TRUE(manager->deviceInfoList().empty());
  EXPECT_TRUE(localDao->allLocalDeviceInfoList().empty());
  EXPECT_TRUE(channelsOf(added).empty());
  EXPECT_TRUE(wait_until([&] { return sessions() == "ok sessions=0 "; }, 20s));
}

TEST_F(DeviceManager, TwoAddsOfOneDeviceAtOnceListAndStoreItOnce) {
  apitest::Recorder sim({"--channels", "2"});
  ASSERT_TRUE(sim.ok());
  auto fresh = [&] {
    auto b = std::make_shared<ZTLocalDeviceInfoBean>();
    b->ip = "127.0.0.1";
    b->port = sim.http_port();
    b->deviceUserName = "admin";
    b->password = "admin";
    auto d = std::make_shared<ZTDeviceInfoBean>();
    d->setLocalDeviceInfo(b);
    return d;
  };
  // Two records of one address, as two add pages make them.
  const auto first = fresh(), second = fresh();
  ZTError firstError, secondError;
  // The second add runs while the first has logged in but is neither stored
  // nor listed yet: the bridge announces each login on the login's thread.
  std::atomic<bool> secondRan{false};
  {
    // The observer runs on the first add's login thread. exchange lets only the first announcement
    // start the second add, and joining on that thread holds the first add until the second
    // finishes. The second add therefore runs after the first login but before the first device is
    // stored or listed.
    auto observation = platform::NotificationCenter::default_center().observe(
        kEventSdkDeviceLogin, [&](const platform::Notification&) {
          // The second add's own login may announce too; exchange has already set the flag, so
          // that nested post returns without starting another add.
          if (secondRan.exchange(true)) return;
          std::thread([&] { manager->addDevice(second, &secondError); }).join();
        });
    // The observation ends with this scope, so later logins are not intercepted.
    manager->addDevice(first, &firstError);
  }
  ASSERT_TRUE(secondRan);
  EXPECT_EQ(firstError.code, 0) << firstError.message.value_or("");
  // The second add is refused as existing even though the first is not yet stored, so the check
  // also covers adds still in progress.
  EXPECT_EQ(secondError.code, -1000);
  EXPECT_EQ(secondError.message, platform::localized("设备已存在"));
  const auto list = manager->deviceInfoList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], first);
  EXPECT_TRUE(online(first));
  EXPECT_FALSE(online(second));
  const auto stored = localDao->allLocalDeviceInfoList();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(first->deviceId(), std::to_string(stored[0].rowid));
  // Only one session remains on the simulator, the first add's.
  EXPECT_TRUE(wait_until([&] { return sim.sim.control("status").substr(0, 14) == "ok sessions=1 "; }, 20s))
      << sim.sim.control("status");
}

TEST_F(DeviceManager, AServerSilentToTheDeviceSdkIsRetriedAsAVmsAndStoredAsOne) {
  VmsSim sim({"--password", kVmsPassword});
  ASSERT_TRUE(sim.ready());
  // Kind 0 answers nothing, so only the kind-4 answer registers devices.
  ASSERT_TRUE(sim.Configure(R"({"data": {"Manage/Device/Devices?Type=0": {"Devices": []}}})"));
  // The row is stored with 0 where the other VMS rows use 2. After login both the device and its
  // row report 2.
  const auto row = store(sim.port(), "admin", kVmsPassword, 0);
  manager->initDeviceList();
  const auto server = listed(row);
  ASSERT_TRUE(server);
  const std::string id = server->deviceId().value();

  Posted logins(kEventSdkDeviceLogin);
  ZTError e;
  // The device SDK gets no answer, and the login is retried against the VMS. That leaves userId at
  // -1, meaning no device SDK session, and a nonzero VMS session in userId2.
  manager->loginDevice(server, &e);
  EXPECT_EQ(e.code, 0) << e.message.value_or("");
  EXPECT_TRUE(server->isDeviceOnLine());
  EXPECT_EQ(server->DVRType(), 2);
  EXPECT_EQ(server->userId.load(), -1);
  EXPECT_NE(server->userId2.load(), 0);
  // Each of the two attempts announces a login, so this device is counted twice.
  EXPECT_EQ(logins.count(id), 2u) << "the device SDK's attempt and the VMS one";
  const auto stored = localDao->allLocalDeviceInfoList();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].DVRType, 2);

  // Its channels are the server's, indexed by the server's channel IDs.
  const auto list = channelsOf(server);
  ASSERT_EQ(list.size(), 6u);
  // Channel indices are the server's channel IDs, 100 for the first, not positions counted from 1.
  EXPECT_EQ(list[0]->channelDetailInfo()->channelIndex.load(), 100);
  EXPECT_EQ(list[0]->channelDetailInfo()->DVRType.load(), 2);
  EXPECT_EQ(list[0]->channelDetailInfo()->channelName(), "Gate cam");
  EXPECT_FALSE(list[0]->channelDetailInfo()->isIPC.load());
  // Six channels, two organisations and two devices are stored under the server's device id.
  EXPECT_EQ(vmsChannels.inVmsChannelInfoBeanListByVmsDeviceId(id).size(), 6u);
  EXPECT_EQ(vmsOrganizations.inVmsOrganizationInfoBeanListByVmsDeviceId(id).size(), 2u);
  EXPECT_EQ(vmsDevices.inVmsdeviceInfoBeanListByVmsDeviceId(id).size(), 2u);

  // Logged out and in again: the next login goes to the VMS directly, and
  // the kind-4 devices are replaced rather than added once more.
  EXPECT_TRUE(manager->logoutDevice(server, nullptr));
  EXPECT_FALSE(server->isDeviceOnLine());
  for (const auto& c : channelsOf(server)) EXPECT_EQ(c->channelDetailInfo()->statusCode.load(), 0);
  EXPECT_EQ(sim.CountPath("/System/Security/Logout"), 1u);
  // Only one more login is announced, making 3, because the type is now known and the device SDK
  // is skipped. The device count stays at 2, so the kind-4 devices were replaced, not added again.
  manager->loginDevice(server, nullptr);
  EXPECT_TRUE(server->isDeviceOnLine());
  EXPECT_EQ(logins.count(id), 3u);
  EXPECT_EQ(vmsDevices.inVmsdeviceInfoBeanListByVmsDeviceId(id).size(), 2u);
  EXPECT_EQ(channelsOf(server).size(), 6u);
  EXPECT_TRUE(manager->logoutDevice(server, nullptr));
}

// The start stamp of the last alarm-log request (ten places, right-aligned).
int64_t lastAlarmStart(VmsSim& sim) {
  // Returns -1 when no alarm-log request was made and -2 when the last request has no quoted
  // number.
  const auto reqs = sim.RequestsTo("/Alarm/Qry/AlarmLogs");
  if (reqs.empty()) return -1;
  std::smatch m;
  const std::string body = reqs.back().body;
  // The first quoted run of digits, spaces allowed before it, is taken; a body with "\"
  // 1700000201\"" gives 1700000201.
  if (!std::regex_search(body, m, std::regex("\"\\s*([0-9]+)\""))) return -2;
  return std::stoll(m[1].str());
}

TEST_F(DeviceManager, NewAlarmEventsAreStoredOnceAndAnnounced) {
  VmsSim sim({"--password", kVmsPassword});
  ASSERT_TRUE(sim.ready());
  // Two alarm logs are served; the newer is stamped 1700000200.
  ASSERT_TRUE(sim.Configure(R"({"inventory": {"alarm_logs": [
      {"AlarmType": 5, "ChlID": 100, "AlarmTime": 1700000100},
      {"AlarmType": 6, "ChlID": 101, "AlarmTime": 1700000200}]}})"));
  const auto row = store(sim.port(), "admin", kVmsPassword, 2);
  manager->initDeviceList();
  const auto server = listed(row);
  const std::string id = server->deviceId().value();
  Posted announced(kEventHasAlarm);

  // Without its push switch the device is never asked, not even at login.
  manager->loginDevice(server, nullptr);
  ASSERT_TRUE(server->isDeviceOnLine());
  manager->queryAllAlarmEvent();
  EXPECT_EQ(sim.CountPath("/Alarm/Qry/AlarmLogs"), 0u);

  // The first query reaches a day back.
  pushOn({id});
  // The start stamp must lie a day before some moment between these two clock reads. For example,
  // if both reads were 1700086400, the start would be 1700000000.
  const int64_t before = clock().wall_ms() / 1000;
  manager->queryAlarmEventWithDevice(server);
  const int64_t after = clock().wall_ms() / 1000;
  const int64_t start = lastAlarmStart(sim);
  EXPECT_GE(start, before - 86400);
  EXPECT_LE(start, after - 86400);
  // The newest stored event has the later stamp of the two, 1700000200.
  EXPECT_EQ(alarmDao->queryLastAlarmEventWithDeviceId(id).value_or(ZTAlarmEventBean{}).timestamp, 1700000200);
  // The two new events produce one announcement, not one per event.
  EXPECT_EQ(announced.size(), 1u);

  // The next one starts after the newest stored event; what was stored
  // before is not stored again.
  ASSERT_TRUE(sim.Configure(R"({"inventory": {"alarm_logs": [
      {"AlarmType": 6, "ChlID": 101, "AlarmTime": 1700000200},
      {"AlarmType": 7, "ChlID": 100, "AlarmTime": 1700000300}]}})"));
  // The query starts one second after the newest stored event, at 1700000201. Only the event at
  // 1700000300 is new, so the table grows from 2 rows to 3 and one more announcement is made.
  manager->queryAllAlarmEvent();
  EXPECT_EQ(lastAlarmStart(sim), 1700000201);
  EXPECT_EQ(db->count("ZTAlarmEventBean", "deviceId = ?", {id}), 3);
  EXPECT_EQ(announced.size(), 2u);

  // Nothing new, nothing announced.
  ASSERT_TRUE(sim.Configure(R"({"inventory": {"alarm_logs": []}})"));
  manager->queryAlarmEventWithDevice(server);
  // With nothing stored after 1700000300, the query starts at 1700000301; an empty answer stores
  // and announces nothing.
  EXPECT_EQ(lastAlarmStart(sim), 1700000301);
  EXPECT_EQ(announced.size(), 2u);
  EXPECT_TRUE(manager->logoutDevice(server, nullptr));
}

// The simulated recorder's alarm connections, from its status line.
int boundAlarms(apitest::Recorder& rec) {
  // The number after "alarms=" is read with atoi, which stops at the following space; "alarms=1
  // streams=0" gives 1, and a line without the key gives -1.
  const std::string s = rec.sim.control("status");
  const auto at = s.find("alarms=");
  return at == std::string::npos ? -1 : std::atoi(s.c_str() + at + 7);
}

TEST_F(DeviceManager, ARecordersLoginSubscribesItsAlarmsAndFetchesItsLog) {
  apitest::Recorder sim({"--channels", "4"});
  ASSERT_TRUE(sim.ok());
  const auto row = store(sim.http_port(), "admin", "admin");
  manager->initDeviceList();
  const auto recorder = listed(row);
  const std::string id = recorder->deviceId().value();
  pushOn({id});
  Posted announced(kEventHasAlarm);

  manager->loginDevice(recorder, nullptr);
  ASSERT_TRUE(recorder->isDeviceOnLine());
  // A login with the push switch on opens exactly one alarm connection on the recorder.
  EXPECT_TRUE(wait_until([&] { return boundAlarms(sim) == 1; }, 20s)) << sim.sim.control("status");
  // The recorder keeps two records per main type.
  EXPECT_EQ(db->count("ZTAlarmEventBean", "deviceId = ?", {id}), 4);
  // The whole batch is announced once.
  EXPECT_EQ(announced.size(), 1u);

  // Asked again from after the newest: what it sends again is not stored twice.
  manager->queryAlarmEventWithDevice(recorder);
  // Asking again stores nothing new, so the count stays at 4.
  EXPECT_EQ(db->count("ZTAlarmEventBean", "deviceId = ?", {id}), 4);

  EXPECT_TRUE(manager->logoutDevice(recorder, nullptr));
  // Logging out closes the alarm connection.
  EXPECT_TRUE(wait_until([&] { return boundAlarms(sim) == 0; }, 20s)) << sim.sim.control("status");
}

TEST_F(DeviceManager, OnlyOwnOnLineDevicesWithTheirSwitchOnAreAsked) {
  struct Case {
    const char* name;
    std::function<ZTDeviceInfoRef()> make;
    bool online, pushed, want;
  };
  // A fixed rowid gives each local device an id that the push dictionary can name. The demo flag
  // is the only difference between these builders.
  auto local = [](bool demo) {
    return [demo] {
      auto b = std::make_shared<ZTLocalDeviceInfoBean>();
      b->rowid = 41;
      b->isDemo = demo;
      auto d = std::make_shared<ZTDeviceInfoBean>();
      d->setLocalDeviceInfo(b);
      return d;
    };
  };
  // shareDeviceFlag is the string "true" or "false", and only "false" marks a cloud device as the
  // user's own.
  auto cloud = [](const char* share) {
    return [share] {
      auto d = cloudDevice("SN-41", true);
      auto c = std::make_shared<ZTCloudDeviceInfoBean>(*d->cloudDeviceInfo());
      c->shareDeviceFlag = share;
      d->setCloudDeviceInfo(c);
      return d;
    };
  };
  const Case cases[] = {
      {"own local device", local(false), true, true, true},
      {"switch off", local(false), true, false, false},
      {"off line", local(false), false, true, false},
      {"demo device", local(true), true, true, false},
      {"own cloud device", cloud("false"), true, true, true},
      {"shared cloud device", cloud("true"), true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto d = c.make();
    // Setting a session id is how a case goes on line; the off-line case keeps the default.
    if (c.online) d->userId = 5;
    // The push dictionary is rewritten in every case, so no case inherits the previous case's
    // switch.
    pushOn(c.pushed ? std::vector<std::string>{d->deviceId().value()} : std::vector<std::string>{});
    // Only the own local device and the own cloud device, both on line with the switch on, are
    // ready; the demo device and the shared device are not.
    EXPECT_EQ(manager->isReadyToQueryAlarmEventWithDevice(d), c.want);
  }
}

// Runs the main loop until `pred` holds (the reachability reports arrive there).
bool pumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 30s) {
  // The reachability reports are delivered on the main queue, so each poll drains it first;
  // without this, `reports` would never grow.
  return wait_until(
      [&] {
        platform::drain_main_queue();
        return pred();
      },
      timeout);
}

TEST_F(DeviceManager, NetworkChangesCloseEverySessionAndLogInAgain) {
  // The fake status is set before the simulators start and before the monitor is built.
  platform::Reachability::set_fake_status(2);

  apitest::Recorder recorderSim({"--channels", "4"});
  apitest::Camera cameraSim(554);
  VmsSim vmsSim({"--password", kVmsPassword});
  ASSERT_TRUE(recorderSim.ok() && cameraSim.ok() && vmsSim.ready());
  const auto recorderRow = store(recorderSim.http_port(), "admin", "admin");
  const auto cameraRow = store(cameraSim.http_port(), "admin", "admin");
  const auto vmsRow = store(vmsSim.port(), "admin", kVmsPassword, 2);
  manager->initDeviceList();
  const std::vector<ZTDeviceInfoRef> all = {listed(recorderRow), listed(cameraRow), listed(vmsRow)};
  const auto allOnline = [&] { return std::all_of(all.begin(), all.end(), [&](auto& d) { return online(d); }); };
  const auto noneOnline = [&] { return std::none_of(all.begin(), all.end(), [&](auto& d) { return online(d); }); };
  // Each system counts logouts its own way: recorder logout messages, camera "SDK-Logout" requests
  // and the VMS logout path.
  const auto logouts = [&] {
    return std::vector<size_t>{recorderSim.sim.count(kVmpLogout), cameraSim.cam.requests("SDK-Logout").size(),
                               vmsSim.CountPath("/System/Security/Logout")};
  };
  const auto sessions = [&] { return recorderSim.sim.control("status").substr(0, 14); };

  // What the app delegate does with each report.
  std::vector<int> reports;
  // Every report takes every device off line; only a report other than 0 logs them in again.
  platform::Reachability monitor([&](int status) {
    reports.push_back(status);
    manager->offlineAllDevice();
    if (status != 0) manager->updateLoginAllDevice();
  });
  manager->loginAllDevice();
  ASSERT_TRUE(wait_until(allOnline, 30s));
  // The recorder's first session id is kept so that its later login can be shown to be a new
  // session.
  const int32_t firstUser = all[0]->userId.load();

  // Status 0 brings one report and exactly one logout per system, and then no device is on line.
  platform::Reachability::set_fake_status(0);
  ASSERT_TRUE(pumpUntil([&] { return reports.size() == 1; }));
  ASSERT_TRUE(wait_until([&] { return logouts() == std::vector<size_t>{1, 1, 1}; }, 30s))
      << logouts()[0] << " " << logouts()[1] << " " << logouts()[2];
  EXPECT_TRUE(wait_until(noneOnline, 30s));
  EXPECT_TRUE(wait_until([&] { return sessions() == "ok sessions=0 "; }, 20s)) << sessions();

  // Back on a network, all three devices log in again, and the recorder gets a new session id.
  platform::Reachability::set_fake_status(2);
  ASSERT_TRUE(pumpUntil([&] { return reports.size() == 2; }));
  ASSERT_TRUE(wait_until(allOnline, 30s));
  EXPECT_NE(all[0]->userId.load(), firstUser);
  EXPECT_TRUE(wait_until([&] { return sessions() == "ok sessions=1 "; }, 20s)) << sessions();

  // From one network to another: the old sessions close first, then the
  // devices log in again on their own.
  platform::Reachability::set_fake_status(1);
  ASSERT_TRUE(pumpUntil([&] { return reports.size() == 3; }));
  ASSERT_TRUE(wait_until([&] { return logouts() == std::vector<size_t>{2, 2, 2}; }, 30s))
      << logouts()[0] << " " << logouts()[1] << " " << logouts()[2];
  ASSERT_TRUE(wait_until(allOnline, 30s));
  EXPECT_TRUE(wait_until([&] { return sessions() == "ok sessions=1 "; }, 20s)) << sessions();

  // Clearing the fake status and logging out leaves no sessions or fake state for the next test.
  platform::Reachability::set_fake_status(std::nullopt);
  for (const auto& d : all) manager->logoutDevice(d, nullptr);
}

TEST_F(DeviceManager, TheDemoDeviceIsOnLineOnlyWhileItsChannelsPlay) {
  apitest::Recorder demoSim({"--channels", "4", "--user", "guest"});
  apitest::Recorder otherSim({"--channels", "4"});
  ASSERT_TRUE(demoSim.ok() && otherSim.ok());
  // The demo row logs in as "guest", matching the user the demo simulator was started with.
  const auto demoRow = store(demoSim.http_port(), "guest", "admin", 0, true);
  const auto otherRow = store(otherSim.http_port(), "admin", "admin");
  manager->initDeviceList();
  const auto demo = listed(demoRow);
  const auto other = listed(otherRow);
  const auto sessions = [&](apitest::Recorder& r) { return r.sim.control("status").substr(0, 14); };
  // The playing flag lives on the demo device's local record.
  const auto playing = [&] { return demo->localDeviceInfo()->isDemoPlaying; };
  const auto standIns = channelsOf(demo);
  ASSERT_EQ(standIns.size(), 4u);

  // A channel of a device that is gone spoils the whole call.
  auto gone = std::make_shared<ZTChannelInfoBean>();
  // No listed device has id "999". Together with it, even the other device's channel is not logged
  // in, as the zero session counts below show.
  gone->setDeviceId(std::string("999"));
  auto otherChannel = std::make_shared<ZTChannelInfoBean>();
  otherChannel->setDeviceId(other->deviceId());
  manager->loginPlayingChannelList({otherChannel, gone});
  // Resetting the manager waits for its queued work; makeManager and setDeviceInfoList then bring
  // back the same device objects.
  manager.reset();  // waits for what it queued
  EXPECT_EQ(sessions(otherSim), "ok sessions=0 ");
  EXPECT_EQ(sessions(demoSim), "ok sessions=0 ");
  makeManager();
  manager->setDeviceInfoList({demo, other});

  // Two demo channels start playing: the count becomes 2, the flag is set, and the demo device
  // logs in and gets its four channels.
  manager->loginPlayingChannelList({standIns[0], standIns[1]});
  EXPECT_EQ(manager->playCount(), 2);
  EXPECT_TRUE(playing());
  ASSERT_TRUE(wait_until([&] { return online(demo); }, 30s));
  ASSERT_TRUE(wait_until([&] { return channelsOf(demo).size() == 4; }, 30s));

  // Stopping one of the two leaves the count at 1. A stop for a non-demo channel changes nothing.
  manager->noPlayingChannelList({standIns[0]});
  EXPECT_EQ(manager->playCount(), 1);
  EXPECT_TRUE(playing());
  manager->noPlayingChannelList({otherChannel});  // not a demo channel
  EXPECT_EQ(manager->playCount(), 1);
  manager->noPlayingChannelList({standIns[1]});
  EXPECT_EQ(manager->playCount(), 0);
  EXPECT_FALSE(playing());

  // With nothing playing, logging everything in again logs the demo device out while the other
  // device stays on line.
  manager->updateLoginAllDevice();
  ASSERT_TRUE(wait_until([&] { return !online(demo) && online(other); }, 30s));
  EXPECT_TRUE(wait_until([&] { return sessions(demoSim) == "ok sessions=0 "; }, 30s));

  // Only counted plays count down: stops of a channel nobody counted, or
  // one stop too many, change nothing.
  manager->noPlayingChannelList({standIns[2]});
  EXPECT_EQ(manager->playCount(), 0);
  manager->playingChannelList({standIns[2]});
  EXPECT_EQ(manager->playCount(), 1);
  EXPECT_TRUE(playing());
  // Neither of these two channels is counted at present, so the count stays at 1.
  manager->noPlayingChannelList({standIns[3], standIns[1]});
  EXPECT_EQ(manager->playCount(), 1);
  EXPECT_TRUE(playing());
  // A channel listed twice in one stop counts down once, to 0, and never below.
  manager->noPlayingChannelList({standIns[2], standIns[2]});
  EXPECT_EQ(manager->playCount(), 0);
  EXPECT_FALSE(playing());
  manager->logoutDevice(other, nullptr);
}

TEST_F(DeviceManager, AOneChannelCameraGetsOneChannelOfItsOwnState) {
  // Both passes use one rowid, so the second rebuild must replace the first pass's channel rather
  // than add another.
  for (const bool isOnline : {false, true}) {
    SCOPED_TRACE(isOnline ? "on line" : "off line");
    auto b = std::make_shared<ZTLocalDeviceInfoBean>();
    b->rowid = 51;
    b->deviceName = "Porch";
    b->liveStreamType = 2;
    auto camera = std::make_shared<ZTDeviceInfoBean>();
    camera->setLocalDeviceInfo(b);
    camera->IPChanNum = 1;
    // The session id decides the channel status: 9 gives 1 and -1 gives 0.
    camera->userId = isOnline ? 9 : -1;
    manager->addOrUpdateChannelListWithDeviceInfo(camera);
    const auto list = channelsOf(camera);
    ASSERT_EQ(list.size(), 1u) << "the rebuild replaces the old channel";
    EXPECT_EQ(list[0]->channelDetailInfo()->channelName(), "Porch");
    EXPECT_EQ(list[0]->channelDetailInfo()->statusCode.load(), isOnline ? 1 : 0);
    EXPECT_EQ(list[0]->channelDetailInfo()->channelIndex.load(), 0);
    EXPECT_TRUE(list[0]->channelDetailInfo()->isIPC.load());
    // The preview stream type comes from the record's liveStreamType, 2.
    EXPECT_EQ(list[0]->previewInfoBean()->liveStreamType.load(), 2);
  }
}

TEST_F(DeviceManager, OnlyACameraTakesAStreamTypeOfItsOwn) {
  const auto row = store(1, "admin", "x");
  manager->initDeviceList();
  const auto localCamera = listed(row);
  const auto cloudCamera = cloudDevice("SN-S", true);
  // A copy of the camera's record with DVR type 1 makes an unlisted recorder.
  auto recorderRecord = std::make_shared<ZTLocalDeviceInfoBean>(*localCamera->localDeviceInfo());
  recorderRecord->DVRType = 1;
  auto recorder = std::make_shared<ZTDeviceInfoBean>();
  recorder->setLocalDeviceInfo(recorderRecord);

  // A local camera's stream type is written to its row.
  EXPECT_TRUE(manager->saveDevice(localCamera, 1));
  EXPECT_EQ(localDao->allLocalDeviceInfoList().at(0).liveStreamType, 1);
  // A cloud camera's stream type is kept in app storage under its serial number, and the device
  // reports it.
  EXPECT_TRUE(manager->saveDevice(cloudCamera, 2));
  EXPECT_EQ(ZTAppStorage::sharedInstance().readCloudDeviceLiveStreamWithSerialNumber("SN-S"), 2);
  EXPECT_EQ(cloudCamera->liveStreamType(), 2);
  // A recorder refuses the save, and its stream type stays at 3 rather than the 2 asked for.
  EXPECT_FALSE(manager->saveDevice(recorder, 2));
  EXPECT_EQ(recorder->liveStreamType(), 3);
}

}  // namespace
}  // namespace pelora::app
