// The application delegate headless on a driven clock, with the real SDKs
// against the simulated recorder (behind nginx's probe pages) and the
// simulated VMS: the launch sequence and its first-launch work, the app lock
// type, the timers and the background task, reachability reports, lost
// sessions of both SDKs and remote notifications. Each test is a process of
// its own (a fresh settings folder and database), ending as the app ends.
#include "app/foundation/startup/zt_app_delegate.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/foundation/database/zt_local_device_info.h"
#include "app/foundation/database/zt_network_traffic.h"
#include "app/foundation/helpers/klor_helpers.h"
#include "app/foundation/manager/testing/manager_fixture.h"
#include "app/foundation/manager/zt_device_info_manager.h"
#include "app/foundation/shell/zt_root_view_controller.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/storage/zt_lock_secret.h"
#include "common/clock.h"
#include "common/port_range.h"
#include "common/testing/test_support.h"
#include "devsdk/src/api/test/api_peers.h"
#include "platform/runtime/log/log.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/runtime/paths/paths.h"
#include "platform/runtime/reach/reachability.h"
#include "platform/ui/view/application.h"
#include "vmssdk/sdk/yapi/testing/vms_sim.h"

namespace pelora::app {
namespace {

using namespace std::chrono_literals;
using ns_NetSDK::testing::VmsSim;

constexpr char kVmsPassword[] = "vms-pass";

ManualClock g_clock;

// The clock goes in before the SDKs start; settings and database in a
// folder of the process's own.
class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("PELORA_SECRETS_KEYRING", "0", 1);
    set_clock(&g_clock);
    platform::set_paths_root(root_.path());
    pelora::set_port_range("devsdk.live", {pelora::testing::free_port_pair(), 64});
    pelora::set_port_range("vmssdk.event", {pelora::testing::free_port(SOCK_STREAM), 50});
    ui::Application::ensure_headless();
  }

 private:
  pelora::testing::TempDir root_;
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Environment);

// The paths a simulated VMS on `port` was asked for, in order (read on the
// port itself: a restarted simulator keeps the port it was given).
std::vector<std::string> requestPaths(uint16_t port) {
  std::vector<std::string> out;
  std::string reply;
  if (ns_NetSDK::HttpGet("HTTP://127.0.0.1:" + std::to_string(port) + "/sim/requests", "", reply) != 0) return out;
  cJSON* arr = cJSON_Parse(reply.c_str());
  cJSON* item = nullptr;
  cJSON_ArrayForEach(item, arr) {
    const cJSON* path = cJSON_GetObjectItem(item, "path");
    out.push_back(cJSON_IsString(path) ? path->valuestring : "");
  }
  cJSON_Delete(arr);
  return out;
}

// Posts of one notification name: how many, and the "deviceId" of each.
struct Posted {
  explicit Posted(const std::string& name)
      : obs(platform::NotificationCenter::default_center().observe(name, [this](const platform::Notification& n) {
          std::lock_guard<std::mutex> g(mu);
          const auto* id = n.info<std::string>(kExceptionDeviceIdKey);
          ids.push_back(id ? *id : "");
        })) {}
  size_t size() {
    std::lock_guard<std::mutex> g(mu);
    return ids.size();
  }
  std::vector<std::string> all() {
    std::lock_guard<std::mutex> g(mu);
    return ids;
  }
  std::mutex mu;
  std::vector<std::string> ids;
  platform::Observation obs;
};

class AppDelegate : public ::testing::Test {
 protected:
  AppDelegate() { platform::Reachability::set_fake_status(platform::kReachableViaWiFi); }
  ~AppDelegate() override {
    app_.reset();
    // Quitting waits for the logins under way; their time-outs run on the
    // driven clock, which keeps moving meanwhile.
    std::atomic<bool> quit{false};
    std::thread ticking([&] {
      while (!quit) {
        g_clock.advance(100);
        std::this_thread::sleep_for(1ms);
      }
    });
    if (delegate_) delegate_->shutdown();
    quit = true;
    ticking.join();
    platform::Reachability::set_fake_status(std::nullopt);
  }

  ZTAppStorage& storage() { return ZTAppStorage::sharedInstance(); }
  ZTDeviceInfoManager& manager() { return ZTDeviceInfoManager::sharedInstance(); }

  // One process run of the app: a new delegate and application object.
  void launch() {
    app_.reset();
    delegate_.reset();
    delegate_ = std::make_unique<ZTAppDelegate>();
    app_ = std::make_unique<platform::Application>(delegate_.get());
    app_->launch();
    platform::drain_main_queue();
  }

  // Moves the clock in small steps, running the main loop, until `pred`
  // holds (40 s of real time at most).
  bool drive(const std::function<bool()>& pred, double step = 0.1) {
    const auto deadline = std::chrono::steady_clock::now() + 40s;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      platform::advance_main_loop(g_clock, step);
      ui::Application::process_events();
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  // Moves the clock by `seconds` exactly, letting the other threads run.
  void advance(double seconds) {
    for (double left = seconds; left > 1e-9; left -= 0.1) {
      platform::advance_main_loop(g_clock, std::min(0.1, left));
      ui::Application::process_events();
      std::this_thread::sleep_for(1ms);
    }
  }

  ZTLocalDeviceInfoBean store(uint16_t port, const std::string& user, const std::string& password, int32_t kind) {
    return storeLocalDevice(ZTLocalDeviceInfoDao::sharedInstance(), port, user, password, kind);
  }
  ZTDeviceInfoRef listed(const ZTLocalDeviceInfoBean& b) { return manager().deviceInfoByDeviceId(std::to_string(b.rowid)); }
  static bool online(const ZTDeviceInfoRef& d) { return d && d->isDeviceOnLine(); }
  void pushOn(const std::string& id) { storage().writePushDictionary({{id, platform::Value(true)}}); }

  std::unique_ptr<ZTAppDelegate> delegate_;
  std::unique_ptr<platform::Application> app_;
};

TEST_F(AppDelegate, LaunchRunsItsStepsInOrderAndOnlyTheFirstStoresTheDemoDevice) {
  std::mutex mu;
  std::vector<std::string> steps;
  const int sink = platform::log::add_sink([&](platform::log::Level, const std::string& line) {
    const auto at = line.find("launch: ");
    std::lock_guard<std::mutex> g(mu);
    if (at != std::string::npos) steps.push_back(line.substr(at + 8));
  });
  launch();
  platform::log::remove_sink(sink);
  EXPECT_EQ(steps, (std::vector<std::string>{"logging", "VMS SDK", "share kit", "left-to-right grids", "keyboard",
                                             "cellular consent", "first launch", "version check", "audio session",
                                             "push", "device SDK", "SDK callbacks", "folders", "device list",
                                             "login all devices", "cloud account", "re-login timer", "traffic timer",
                                             "app lock type", "observers", "reachability"}));

  const auto rows = ZTLocalDeviceInfoDao::sharedInstance().allLocalDeviceInfoList();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].isDemo);
  EXPECT_EQ(rows[0].ip, "127.0.0.1");
  EXPECT_EQ(rows[0].port, 51086);
  EXPECT_EQ(rows[0].deviceUserName, "guest");
  EXPECT_EQ(rows[0].password, "_kiwar-");
  EXPECT_EQ(rows[0].deviceName, "Pelora_Demo");
  EXPECT_EQ(rows[0].liveStreamType, 3);
  EXPECT_TRUE(storage().readLaunchFlag());
  EXPECT_TRUE(storage().readRotateFlag());
  EXPECT_TRUE(storage().isFirstLaunch());
  // The demo device is listed (and, not being played, stays logged out).
  EXPECT_NE(manager().deviceInfoByDeviceId(std::to_string(rows[0].rowid)), nullptr);
  for (const std::string& dir : {KLORFileUtil::documentsPath() + "/Save", KLORFileUtil::cachesPath() + "/Thumb",
                                 KLORFileUtil::documentsPath() + "/QRCodeImage"})
    EXPECT_TRUE(std::filesystem::is_directory(dir)) << dir;
  EXPECT_EQ(storage().networkStatus(), platform::kReachableViaWiFi);
  EXPECT_TRUE(delegate_->reloginTimerRunning());
  EXPECT_TRUE(delegate_->trafficTimerRunning());

  // The next run finds the launch flag: nothing more is stored.
  launch();
  EXPECT_EQ(ZTLocalDeviceInfoDao::sharedInstance().allLocalDeviceInfoList().size(), 1u);
}

TEST_F(AppDelegate, TheDemoDeviceComesFromItsSettings) {
  storage().store().set(kStorageDemoDeviceAddress, platform::Value("127.0.0.2"));
  storage().store().set(kStorageDemoDevicePort, platform::Value(int64_t{6036}));
  storage().store().set(kStorageDemoDeviceUser, platform::Value("viewer"));
  storage().store().set(kStorageDemoDevicePassword, platform::Value("other"));
  launch();
  const auto rows = ZTLocalDeviceInfoDao::sharedInstance().allLocalDeviceInfoList();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ip, "127.0.0.2");
  EXPECT_EQ(rows[0].port, 6036);
  EXPECT_EQ(rows[0].deviceUserName, "viewer");
  EXPECT_EQ(rows[0].password, "other");
}

// The demo recorder is stood up on whatever port is free at each start
// (tools/demo/run-app --demo-port 0): the stored demo device follows the
// port its setting names at every launch, not only at the first. Without
// the setting it keeps what it has.
TEST_F(AppDelegate, TheDemoDeviceFollowsThePortItIsGivenAtEachLaunch) {
  storage().store().set(kStorageDemoDevicePort, platform::Value(int64_t{6036}));
  launch();
  storage().store().set(kStorageDemoDevicePort, platform::Value(int64_t{6040}));
  launch();
  auto rows = ZTLocalDeviceInfoDao::sharedInstance().allLocalDeviceInfoList();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].port, 6040);

  storage().store().remove(kStorageDemoDevicePort);
  launch();
  rows = ZTLocalDeviceInfoDao::sharedInstance().allLocalDeviceInfoList();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].port, 6040);
}

TEST_F(AppDelegate, AppLockTypeAfterLaunch) {
  struct Case {
    std::optional<int64_t> stored;
    bool secret;
    int64_t after;
  };
  const Case cases[] = {
      {std::nullopt, false, 9000}, {7, false, 9000},   {8999, false, 9000}, {9003, false, 9000},
      {9000, false, 9000},         {9001, true, 9001}, {9002, true, 9002},
      // A lock whose secret is gone would never open again.
      {9001, false, 9000},         {9002, false, 9000},
  };
  for (const Case& c : cases) {
    ZTLockSecret::remove(storage().store());
    if (c.secret) {
      ASSERT_TRUE(ZTLockSecret::store(storage().store(), "1234", ZTLockSecret::kMinIterations));
    }
    if (c.stored)
      storage().store().set(kPasswordType, platform::Value(*c.stored));
    else
      storage().store().remove(kPasswordType);
    launch();
    EXPECT_EQ(storage().store().integer(kPasswordType), c.after)
        << (c.stored ? std::to_string(*c.stored) : "absent") << (c.secret ? " with" : " without") << " a secret";
  }
}

TEST_F(AppDelegate, TrafficTicksAtOnceEveryFiveSecondsAndNeverInTheBackground) {
  Posted ticks(kNotificationZTNetworkTrafficChanged);
  Posted taskBegun(kBeginBackgroundTaskEvent);
  launch();
  EXPECT_EQ(ticks.size(), 1u) << "fired at once";
  ZTNetworkTrafficDao::sharedInstance().addTempByteSize(5000);
  advance(5);
  EXPECT_EQ(ticks.size(), 2u);
  EXPECT_EQ(ZTNetworkTrafficDao::sharedInstance().tempByteSize(), 0) << "taken by the tick";
  advance(10);
  EXPECT_EQ(ticks.size(), 4u);

  app_->enter_background();
  EXPECT_FALSE(delegate_->trafficTimerRunning());
  EXPECT_EQ(app_->badge_number(), 0);
  const platform::BackgroundTaskId task = delegate_->bgTask();
  EXPECT_NE(task, platform::kInvalidBackgroundTask);
  ASSERT_TRUE(pelora::testing::wait_until([&] { return taskBegun.size() == 1; }, 10s));
  advance(59.5);
  EXPECT_EQ(delegate_->bgTask(), task) << "the task runs its minute";
  EXPECT_EQ(ticks.size(), 4u) << "no tick in the background";
  ASSERT_TRUE(drive([&] { return delegate_->bgTask() == platform::kInvalidBackgroundTask; }));
  EXPECT_EQ(app_->running_background_tasks(), 0u);

  app_->enter_foreground();
  EXPECT_EQ(ticks.size(), 5u) << "fired at once on return";
  advance(5);
  EXPECT_EQ(ticks.size(), 6u);
}

TEST_F(AppDelegate, ASecondTripToTheBackgroundWithinTheMinuteEndsTheFirstTask) {
  launch();
  app_->enter_background();
  const platform::BackgroundTaskId first = delegate_->bgTask();
  ASSERT_NE(first, platform::kInvalidBackgroundTask);
  advance(10);
  app_->enter_foreground();
  advance(10);
  app_->enter_background();
  const platform::BackgroundTaskId second = delegate_->bgTask();
  EXPECT_NE(second, first);
  EXPECT_EQ(app_->running_background_tasks(), 1u) << "the first task ended when the second began";
  // The first one's minute passes: the second runs on.
  advance(45);
  EXPECT_EQ(delegate_->bgTask(), second);
  EXPECT_EQ(app_->running_background_tasks(), 1u);
  // Its own minute ends it; nothing is left running.
  ASSERT_TRUE(drive([&] { return delegate_->bgTask() == platform::kInvalidBackgroundTask; }));
  EXPECT_EQ(app_->running_background_tasks(), 0u);
  app_->enter_foreground();
}

// A VMS server as the stored device, logged in by the launch, its alarm
// pushes switched on.
class WithVmsServer : public AppDelegate {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim->ready());
    row = store(sim->port(), "admin", kVmsPassword, 2);
    pushOn(std::to_string(row.rowid));
    launch();
    server = listed(row);
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(drive([&] { return online(server); }));
  }
  // Waits for the server's login or logout under way (the server answers at once).
  void settle() { std::lock_guard<std::mutex> lock(server->loginLock()); }
  size_t logins() { return sim->RequestsTo("System/Security/Login").size(); }
  size_t alarmQueries() { return sim->CountPath("/Alarm/Qry/AlarmLogs"); }

  std::unique_ptr<VmsSim> sim = std::make_unique<VmsSim>(std::vector<std::string>{"--password", kVmsPassword});
  ZTLocalDeviceInfoBean row;
  ZTDeviceInfoRef server;
};

TEST_F(WithVmsServer, AReturnWithinSixtySecondsQueriesTheMissedAlarms) {
  for (const auto& [away, queried] : std::vector<std::pair<double, bool>>{{60, true}, {61, false}}) {
    // What the login or a re-login tick queried is settled first.
    settle();
    const size_t before = alarmQueries();
    app_->enter_background();
    advance(away);
    app_->enter_foreground();
    if (queried)
      EXPECT_TRUE(pelora::testing::wait_until([&] { return alarmQueries() == before + 1; }, 10s)) << away;
    else
      EXPECT_EQ(alarmQueries(), before) << away;
  }
}

TEST_F(WithVmsServer, ReachabilityReportsMarkDevicesOffLineOnlyOnARealChange) {
  const size_t loginsAtStart = logins();
  // A report equal to the last one changes nothing.
  platform::Reachability::set_fake_status(platform::kReachableViaWiFi);
  advance(1);
  EXPECT_TRUE(online(server));

  // To a mobile network: off line, then logged in again; the consent stays.
  storage().setIsAgreePlayIn3G(true);
  platform::Reachability::set_fake_status(platform::kReachableViaMobile);
  ASSERT_TRUE(drive([&] { return storage().networkStatus() == platform::kReachableViaMobile; }));
  ASSERT_TRUE(drive([&] { return online(server) && logins() > loginsAtStart; }));
  EXPECT_TRUE(storage().isAgreePlayIn3G());

  // No network: off line and no login; the consent is cleared. A login the
  // change to the mobile network started may still be on its way: counted first.
  settle();
  const size_t loginsBefore = logins();
  platform::Reachability::set_fake_status(platform::kNotReachable);
  ASSERT_TRUE(drive([&] { return !online(server); }));
  advance(35);  // a re-login tick passes too: no network, no login
  EXPECT_FALSE(online(server));
  EXPECT_EQ(logins(), loginsBefore);
  EXPECT_FALSE(storage().isAgreePlayIn3G());
}

TEST_F(WithVmsServer, TheFirstReportNeverTakesDevicesOffLine) {
  // As if the process had not yet heard from the monitor: a first report of
  // no network leaves the logged-in server as it is.
  storage().setNetworkStatus(-1);
  delegate_->updateInterfaceWithReachability(platform::kNotReachable);
  advance(1);
  settle();
  EXPECT_TRUE(online(server));
  EXPECT_EQ(storage().networkStatus(), platform::kNotReachable);
}

TEST_F(WithVmsServer, ARemoteNotificationForAnOnLineDeviceQueuesOneAlarmQuery) {
  Posted received(kEventReceiveRemoteNotification);
  settle();
  const size_t before = alarmQueries();
  // Unknown or missing devices: nothing but the plain variant's own post.
  delegate_->did_receive_remote_notification(platform::Value(platform::Value::Dict{{"sn", platform::Value("nope")}}));
  delegate_->did_receive_remote_notification(platform::Value(platform::Value::Dict{{"aps", platform::Value("x")}}));
  EXPECT_EQ(received.size(), 2u);

  const platform::Value payload(platform::Value::Dict{{"sn", platform::Value(std::to_string(row.rowid))}});
  delegate_->did_receive_remote_notification(payload);
  EXPECT_EQ(received.size(), 4u) << "posted by the call and by the payload's handling";
  int completed = -1;
  delegate_->didReceiveRemoteNotificationWithCompletion(payload, [&](int r) { completed = r; });
  EXPECT_EQ(completed, 0);
  EXPECT_EQ(received.size(), 5u);
  ASSERT_TRUE(pelora::testing::wait_until([&] { return alarmQueries() == before + 2; }, 15s));
}

TEST_F(WithVmsServer, ALostSessionIsLoggedOutAndTheNextLoginAuthenticatesAgain) {
  Posted lost(kEventSdkExceptionCallBack);
  // The server restarts on its port: it knows the session no more, and the
  // keep-alives fail until the SDK reports the session lost.
  const uint16_t port = sim->port();
  sim.reset();
  sim = std::make_unique<VmsSim>(std::vector<std::string>{"--password", kVmsPassword, "--port", std::to_string(port)});
  ASSERT_TRUE(sim->ready());
  ASSERT_TRUE(drive([&] { return lost.size() >= 1; }, 0.5));
  EXPECT_EQ(lost.all().front(), std::to_string(row.rowid));
  // Logged out at the server first, then in again with a new session. The
  // restarted server's own log tells the new login: the SDK may give the new
  // session the old handle's value (it did in the optimised build, where a
  // freed session's memory comes straight back).
  const auto loggedInAgain = [&] {
    const std::vector<std::string> asked = requestPaths(port);
    return std::any_of(asked.begin(), asked.end(),
                       [](const std::string& p) { return p.ends_with("System/Security/Login"); });
  };
  ASSERT_TRUE(drive([&] { return online(server) && loggedInAgain(); }, 0.5));
  settle();
  EXPECT_TRUE(online(server));
  EXPECT_NE(server->userId2, ZTVmsHandle{0});
  const std::vector<std::string> paths = requestPaths(port);
  const auto at = [&](const std::string& suffix) {
    return std::find_if(paths.begin(), paths.end(), [&](const std::string& p) { return p.ends_with(suffix); });
  };
  ASSERT_NE(at("System/Security/Logout"), paths.end());
  ASSERT_NE(at("System/Security/Login"), paths.end());
  EXPECT_LT(at("System/Security/Logout"), at("System/Security/Login"));
}

// A recorder (behind its web pages) as the stored device, logged in by the launch.
class WithRecorder : public AppDelegate {
 protected:
  void SetUp() override {
    ASSERT_TRUE(recorder.ok());
    row = store(recorder.http_port(), "admin", apitest::kPassword, 1);
    launch();
    device = listed(row);
    ASSERT_TRUE(drive([&] { return online(device); }));
  }
  apitest::Recorder recorder{{"--no-media"}};
  ZTLocalDeviceInfoBean row;
  ZTDeviceInfoRef device;
};

TEST_F(WithRecorder, ASilentRecorderIsLostAndBackWithinOneReloginTick) {
  Posted lost(kEventSdkExceptionCallBack);
  recorder.sim.control("silent");
  ASSERT_TRUE(drive([&] { return lost.size() >= 1; }, 0.25));
  EXPECT_EQ(lost.all().front(), std::to_string(row.rowid));
  EXPECT_FALSE(online(device));
  // The re-login the loss asked for fails against the silence; the answers
  // come back once no attempt is under way.
  advance(20);
  ASSERT_TRUE(drive([&] {
    if (!device->loginLock().try_lock()) return false;
    device->loginLock().unlock();
    return true;
  }));
  EXPECT_FALSE(online(device));

  recorder.sim.control("silent off");
  const int64_t answering = g_clock.now_ms();
  ASSERT_TRUE(drive([&] { return online(device); }, 0.25));
  EXPECT_LE(g_clock.now_ms() - answering, 30'000 + 5'000) << "within one re-login tick (and the login's own time)";
}

TEST_F(WithRecorder, ExceptionsOtherThanALostLoginChangeNothing) {
  Posted lost(kEventSdkExceptionCallBack);
  SYRVEX_ExceptionCallBack(0x8001, device->userId, 0, nullptr);
  SYRVEX_ExceptionCallBack(kExceptionLoginLost, device->userId + 1000, 0, nullptr);
  VmsExceptionCallBack(0, kExceptionLoginLost, nullptr, nullptr);
  EXPECT_TRUE(online(device));
  EXPECT_EQ(lost.size(), 0u);
  // The one that counts: off line at once, then logged in again.
  SYRVEX_ExceptionCallBack(kExceptionLoginLost, device->userId, 0, nullptr);
  EXPECT_FALSE(online(device));
  EXPECT_EQ(lost.all(), std::vector<std::string>{std::to_string(row.rowid)});
  ASSERT_TRUE(drive([&] { return online(device); }));
}

}  // namespace
}  // namespace pelora::app
