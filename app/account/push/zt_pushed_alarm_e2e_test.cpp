// Pushed alarms end to end, headless: an account logged in at the simulated
// cloud service owns a cloud device that leads to a simulated recorder, and
// a local recorder is stored too; both log in through the device SDK. The
// push switches decide which recorders the device manager polls and, for
// the cloud device, whether the service pushes its alarms: the service's
// "alarm from SN" reaches the app through the push client's local socket,
// the app asks that recorder, and the open events page shows the new row.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "app/account/alarms/zt_alarm_events_manager_view_controller.h"
#include "app/account/login/zt_login_model.h"
#include "app/account/push/zt_push_setting_view_controller.h"
#include "app/foundation/cloud/testing/cloud_service_sim.h"
#include "app/foundation/database/zt_local_device_info.h"
#include "app/foundation/manager/zt_device_info_manager.h"
#include "app/foundation/sdk/zt_sdk.h"
#include "app/foundation/sdk/zt_sdk_test_support.h"
#include "app/foundation/shell/zt_root_view_controller.h"
#include "app/foundation/startup/zt_app_delegate.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "common/clock.h"
#include "common/port_range.h"
#include "common/testing/test_support.h"
#include "devsdk/src/api/sdk_api.h"
#include "devsdk/src/api/test/api_peers.h"
#include "platform/runtime/app/application.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/runtime/paths/paths.h"
#include "platform/runtime/push/push_client.h"
#include "platform/runtime/reach/reachability.h"
#include "platform/runtime/text/digest.h"
#include "platform/ui/screens/alert.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/localize.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

using namespace std::chrono_literals;
using platform::Value;

constexpr int kQryLog = 1602;  // the recorder's log query
constexpr const char* kSerial = "SN-YARD";

class PushedAlarms : public ::testing::Test {
 protected:
  // The recorders' log records are of the last hour: inside the range the app
  // asks a recorder's log for (from two days back to a day ahead of now).
  const uint32_t kDay = static_cast<uint32_t>(pelora::clock().wall_ms() / 1000 - 3600);

  PushedAlarms() {
    setenv("PELORA_SECRETS_KEYRING", "0", 1);
    platform::set_paths_root(root.path());
    ui::Screen::configure({320, 568}, 1);
    platform::Reachability::set_fake_status(platform::kReachableViaWiFi);
    ZTAppStorage::sharedInstance().writePushDictionary({});
  }
  void SetUp() override {
    ASSERT_TRUE(cloud.ready()) << cloud.log();
    ASSERT_TRUE(yard.ok());
    ASSERT_TRUE(local.ok());
    ASSERT_TRUE(sdk.start());
    // One alarm in each recorder's log.
    ASSERT_EQ(yard.sim.control("alarm-log " + std::to_string(kDay + 100) + ":1:301:1"), "ok\n");
    ASSERT_EQ(local.sim.control("alarm-log " + std::to_string(kDay + 50) + ":1:302:2"), "ok\n");
    const std::string h = std::to_string(yard.http_port()), s = std::to_string(yard.sim.port);
    ASSERT_TRUE(cloud.configure(R"({"accounts":[{"u":"ann","m":"13800000001","p":")" + digest + R"("}],
        "devices":{"SN-YARD":{"t":"NVR","n":"yard","pl":"http;sdk;live","lp":"80;6060;7070","np":")" + h + ";" + s +
                                ";" + s + R"(","ip":"127.0.0.1","li":"127.0.0.1","du":"admin","dp":")" +
                                pelora::apitest::kPasswordMd5 + R"(","sip":"127.0.0.1","os":"true"}},
        "bindings":{"SN-YARD":{"u":"ann","n2":"Yard"}}})"));
    ZTAppStorage& storage = ZTAppStorage::sharedInstance();
    // Both sites: the push service's login registers the phone at each.
    ASSERT_TRUE(storage.writeCloudSiteURL(kAppModelChina, cloud.url()));
    ASSERT_TRUE(storage.writeCloudSiteURL(kAppModelInternational, cloud.url()));
    storage.writeAppModel(kAppModelChina);
    storage.writeUserInfo(nullptr);
    storage.writePushToken("");

    // The local recorder, stored before the device list loads.
    ZTLocalDeviceInfoBean b;
    b.ip = "127.0.0.1";
    b.port = local.http_port();
    b.deviceName = "Shed";
    b.deviceUserName = "admin";
    b.password = "admin";
    b.DVRType = 1;
    ASSERT_TRUE(ZTLocalDeviceInfoDao::sharedInstance().insertLocalDeviceInfo(b));
    localId = std::to_string(b.rowid);
    manager().initDeviceList();

    // The app object and its delegate, not launched: the push client hands
    // them what its socket receives. The desktop's notification is recorded.
    delegate = std::make_unique<ZTAppDelegate>();
    app = std::make_unique<platform::Application>(delegate.get());
    app->set_notification_presenter([this](const platform::LocalNotification& n) {
      std::lock_guard<std::mutex> g(mu);
      shown.push_back(n.body);
    });
    ASSERT_TRUE(platform::PushClient::shared().listen(root.file("push.sock")));
    // A device token makes the push service's id, which the app stores.
    delegate->did_register_for_remote_notifications("00112233445566778899aabbccddeeff");
    ASSERT_TRUE(runUntil([&] { return !storage.readPushToken().empty(); }));
    pushId = storage.readPushToken();
    ASSERT_TRUE(cloud.configure(R"({"pushes":{")" + pushId + R"(":")" + root.file("push.sock") + R"("}})"));

    // The account logs in: its cloud device joins and both recorders log in.
    bool loggedIn = false;
    ZTLoginModel().loginWithAccount("ann", digest, [](const KLORHttpResponse&) {},
                                    [&](const KLORHttpResponse&) { loggedIn = true; });
    ASSERT_TRUE(runUntil([&] { return loggedIn; }));
    ASSERT_TRUE(runUntil([&] {
      const auto y = manager().deviceInfoByDeviceId(kSerial), l = manager().deviceInfoByDeviceId(localId);
      return y && l && y->isDeviceOnLine() && l->isDeviceOnLine();
    })) << [&] {
      std::string out;
      for (const auto& d : manager().deviceInfoList())
        out += d->deviceId().value_or("?") + (d->isDeviceOnLine() ? " on, " : " off, ") + "error " +
               std::to_string(d->lastErrorCode.load()) + "; ";
      return out;
    }();

    registerPushSettingScenes();
    registerAlarmEventsScenes();
    registerShellScenes();
    window = std::make_shared<ui::Window>();
    window->make_key_and_visible();
  }
  ~PushedAlarms() override {
    for (auto& a : ui::AlertView::shown()) a->dismiss_with_clicked_button(0);
    if (window) {
      ui::set_root_view_controller(*window, nullptr);
      window->set_hidden(true);
    }
    nav.reset();
    platform::PushClient::shared().reset();
    ui::SceneRegistry::clear();
    for (const auto& d : manager().deviceInfoList())
      if (d->isDeviceOnLine()) manager().logoutDevice(d, nullptr);
    manager().waitForTasks();
    app.reset();
    delegate.reset();
    ZTAppStorage::sharedInstance().writeUserInfo(nullptr);
    platform::Reachability::set_fake_status(std::nullopt);
    sdk.stop();
  }

  static ZTDeviceInfoManager& manager() { return ZTDeviceInfoManager::sharedInstance(); }
  // Runs the main loop until `done`, 60 s at most (a loaded machine).
  bool runUntil(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) platform::run_loop_for(0.02);
    return done();
  }
  // A section as the side menu shows it.
  template <class Page>
  Page& openSection(const std::string& scene) {
    nav = std::dynamic_pointer_cast<ZTBaseNavigationController>(
        ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier(scene));
    EXPECT_NE(nav, nullptr);
    ui::set_root_view_controller(*window, nav);
    platform::run_loop_for(0.1);
    auto* page = dynamic_cast<Page*>(nav->view_controllers().front().get());
    EXPECT_NE(page, nullptr);
    return *page;
  }
  // Flips the switch of `id`'s row on the push page and waits until it is
  // stored as `want`.
  void flip(ZTPushSettingViewController& page, const std::string& id, bool want) {
    int row = -1;
    for (size_t i = 0; i < page.deviceInfoList.size(); ++i)
      if (page.deviceInfoList[i]->deviceId() == id) row = static_cast<int>(i);
    ASSERT_GE(row, 0) << id;
    auto* cell = dynamic_cast<ZTVideoRowTableViewCell*>(page.tableView->cell_for_row({0, row}));
    ASSERT_NE(cell, nullptr);
    driver.tap(cell->switchButton.get());
    ASSERT_TRUE(runUntil([&] { return ZTAppStorage::sharedInstance().readPushStatusByDeviceId(id) == want; })) << id;
    // The loading indicator fades away.
    platform::run_loop_for(1.0);
  }
  std::vector<Value> alarmSets() const {
    std::vector<Value> out;
    for (const Value& r : cloudtest::requestsOf(cloud, "AlarmSet")) out.push_back(r["body"]);
    return out;
  }
  // "alarm from SN" at the service, answered while the app's loop runs.
  Value alarmFrom(const std::string& sn) {
    auto answer = std::async(std::launch::async, [&] {
      return cloud.control("POST", "/sim/cloud/alarm", R"({"sn":")" + sn + R"("})");
    });
    EXPECT_TRUE(runUntil([&] { return answer.wait_for(0s) == std::future_status::ready; }));
    return answer.get();
  }
  std::vector<std::string> sentTo(const Value& answer) const {
    std::vector<std::string> out;
    if (answer["sent"].array())
      for (const Value& v : *answer["sent"].array()) out.push_back(v.to_string());
    return out;
  }
  size_t logQueries(pelora::apitest::Recorder& rec) { return rec.sim.requests(kQryLog).size(); }

  ui::Driver driver{ui::Driver::ClockMode::Process};
  pelora::testing::TempDir root;
  cloudtest::CloudServiceSim cloud;
  pelora::apitest::Recorder yard;
  pelora::apitest::Recorder local;
  const std::string digest = platform::md5_hex("pw-one");
  sdktest::DeviceSdk sdk;
  std::string localId, pushId;
  std::unique_ptr<ZTAppDelegate> delegate;
  std::unique_ptr<platform::Application> app;
  std::mutex mu;
  std::vector<std::string> shown;
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ZTBaseNavigationController> nav;
};

TEST_F(PushedAlarms, TheSwitchesDecideWhatIsPolledAndPushedIntoTheEventsPage) {
  auto& push = openSection<ZTPushSettingViewController>(kPushSettingScene);
  ASSERT_EQ(push.deviceInfoList.size(), 2u);

  // The local recorder's switch: stored at once, nothing sent; the device
  // manager polls it from now on.
  size_t before = logQueries(local);
  flip(push, localId, true);
  EXPECT_TRUE(alarmSets().empty());
  manager().queryAllAlarmEvent();
  EXPECT_GT(logQueries(local), before);
  EXPECT_EQ(logQueries(yard), 0u) << "its switch is still off";

  // The cloud device's switch goes to the service with this phone's push id.
  flip(push, kSerial, true);
  ASSERT_EQ(alarmSets().size(), 1u);
  EXPECT_EQ(alarmSets()[0]["mi"].to_string(), pushId);
  EXPECT_EQ(alarmSets()[0]["sn"].to_string(), kSerial);
  EXPECT_EQ(alarmSets()[0]["af"].to_string(), "true");

  // The events page queries both on load.
  auto& events = openSection<ZTAlarmEventsManagerViewController>("EventsManagerNavigationController");
  ASSERT_TRUE(runUntil([&] { return !events.busy() && events.dataList.size() == 2; })) << events.title();
  EXPECT_EQ(events.title(), ui::localized("事件列表") + "(2)");
  std::vector<std::string> posted;
  auto newAlarm = platform::NotificationCenter::default_center().observe(
      kEventHasNewAlarm, [&](const platform::Notification&) { posted.push_back(kEventHasNewAlarm); });

  // Pushed: the recorder logs an alarm and the service is told; the push
  // arrives, the app asks that recorder, the page shows the new row.
  ASSERT_EQ(yard.sim.control("alarm-log " + std::to_string(kDay + 100) + ":1:301:1 " + std::to_string(kDay + 200) +
                             ":1:302:1"),
            "ok\n");
  before = logQueries(yard);
  const size_t localBefore = logQueries(local);
  EXPECT_EQ(sentTo(alarmFrom(kSerial)), std::vector<std::string>{pushId});
  ASSERT_TRUE(runUntil([&] { return events.dataList.size() == 3; })) << events.title();
  EXPECT_EQ(events.dataList.front()->timestamp, static_cast<int32_t>(kDay + 200));
  EXPECT_EQ(events.dataList.front()->deviceId, kSerial);
  EXPECT_TRUE(runUntil([&] { return events.title() == ui::localized("事件列表") + "(3)"; })) << events.title();
  EXPECT_TRUE(runUntil([&] { return !posted.empty(); }));
  EXPECT_GT(logQueries(yard), before);
  EXPECT_EQ(logQueries(local), localBefore) << "a push asks its own device only";
  {
    std::lock_guard<std::mutex> g(mu);
    EXPECT_EQ(shown, std::vector<std::string>{"alarm from SN-YARD"});
  }

  // Switched off: the service pushes nothing and polling skips the device.
  auto& again = openSection<ZTPushSettingViewController>(kPushSettingScene);
  flip(again, kSerial, false);
  EXPECT_EQ(alarmSets().back()["af"].to_string(), "false");
  ASSERT_EQ(yard.sim.control("alarm-log " + std::to_string(kDay + 300) + ":1:301:1"), "ok\n");
  before = logQueries(yard);
  EXPECT_TRUE(sentTo(alarmFrom(kSerial)).empty());
  manager().queryAllAlarmEvent();
  platform::run_loop_for(0.5);
  EXPECT_EQ(logQueries(yard), before);
  EXPECT_FALSE(ZTAlarmEventDao::sharedInstance().queryLastAlarmEventWithDeviceId(kSerial).value_or(ZTAlarmEventBean{}).timestamp ==
               static_cast<int32_t>(kDay + 300));
}

}  // namespace
}  // namespace pelora::app
