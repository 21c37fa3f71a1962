// The alarm events page end to end over the app's own device manager and
// stores: the simulated recorder, logged in through the device SDK, holds
// recordings 11:00-13:00 on channel 1 and three alarm records in its log.
// Opening the page queries it; a pull reloads once; a query made elsewhere
// reloads too; playback of an event searches and starts 5 s before it, and
// live view plays its channel alone. The playback screen draws through
// OpenGL, so the pages live in windows of a private X server.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "app/account/alarms/zt_alarm_events_manager_view_controller.h"
#include "app/foundation/database/zt_local_device_info.h"
#include "app/foundation/device/zt_channel_info_manger.h"
#include "app/foundation/manager/zt_device_info_manager.h"
#include "app/foundation/sdk/recorder_on_x_fixture.h"
#include "app/foundation/sdk/zt_sdk.h"
#include "app/foundation/shell/zt_root_view_controller.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/live/model/zt_live_model.h"
#include "app/live/page/zt_live_view_controller.h"
#include "app/playback/screen/zt_recordings_view_controller.h"
#include "common/clock.h"
#include "common/testing/test_support.h"
#include "platform/media/sound/audio_output.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/ui/screens/alert.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

using namespace std::chrono_literals;

constexpr int kStartLive = 100;  // the recorder's message types
constexpr int kVodQuery = 201;
constexpr int kVodOpen = 202;

using sdktest::wordOf;

// The recorder's day: yesterday, so its recordings are past and its log
// records lie in the range the app asks a recorder's log for (from two days
// back to a day ahead of now). Taken once: a run across midnight keeps it.
const std::tm& recorderDay() {
  static const std::tm day = [] {
    const auto yesterday = static_cast<time_t>(pelora::clock().wall_ms() / 1000 - 86400);
    std::tm tm{};
    localtime_r(&yesterday, &tm);
    return tm;
  }();
  return day;
}

// A local moment of the recorder's day.
uint32_t at(int h, int m, int s = 0) {
  std::tm tm{};
  tm.tm_year = recorderDay().tm_year;
  tm.tm_mon = recorderDay().tm_mon;
  tm.tm_mday = recorderDay().tm_mday;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return static_cast<uint32_t>(std::mktime(&tm));
}

class AlarmEventsEndToEnd : public sdktest::RecorderOnX {
 protected:
  AlarmEventsEndToEnd() {
    ZTAppStorage::sharedInstance().setIsAgreePlayIn3G(false);
    ZTAppStorage::sharedInstance().writePushDictionary({});
  }
  void SetUp() override {
    RecorderOnX::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(rec.sim.control("spans 1 " + std::to_string(at(11, 0)) + "-" + std::to_string(at(13, 0))), "ok\n");
    ZTLocalDeviceInfoBean b;
    b.ip = "127.0.0.1";
    b.port = rec.http_port();
    b.deviceName = "Rec";
    b.deviceUserName = "admin";
    b.password = "admin";
    b.DVRType = 1;
    ASSERT_TRUE(ZTLocalDeviceInfoDao::sharedInstance().insertLocalDeviceInfo(b));
    ZTDeviceInfoManager& manager = ZTDeviceInfoManager::sharedInstance();
    manager.initDeviceList();
    device = manager.deviceInfoByDeviceId(std::to_string(b.rowid));
    ASSERT_NE(device, nullptr);
    manager.loginDevice(device, nullptr);
    ASSERT_TRUE(device->isDeviceOnLine());
    ASSERT_NE(ZTChannelInfoManger::sharedInstance().channelInfoWithDeviceId(*device->deviceId(), 1), nullptr);
    // The log fills and the switch goes on only now: the page's own query
    // brings the events in.
    ASSERT_EQ(rec.sim.control("alarm-log " + std::to_string(at(11, 30)) + ":1:301:1 " + std::to_string(at(12, 0, 3)) +
                              ":1:302:1 " + std::to_string(at(12, 30)) + ":1:301:1"),
              "ok\n");
    platform::Value::Dict push;
    push[*device->deviceId()] = platform::Value(true);
    ZTAppStorage::sharedInstance().writePushDictionary(push);
    // Sound goes nowhere.
    ZTRecordModel::setSoundDeviceMaker([this] { return std::make_unique<media::RecordingAudioDevice>(sound); });
    ZTLiveModel::setSoundDeviceMaker([this] { return std::make_unique<media::RecordingAudioDevice>(sound); });
    registerAlarmEventsScenes();
    registerLiveScenes();
    registerRecordingsScenes();
    registerShellScenes();
    window = std::make_shared<ui::Window>();
    window->make_key_and_visible();
  }
  ~AlarmEventsEndToEnd() override {
    for (auto& a : ui::AlertView::shown()) a->dismiss_with_clicked_button(0);
    if (window) {
      ui::set_root_view_controller(*window, nullptr);
      window->set_hidden(true);
    }
    nav.reset();
    ZTRecordModel::clearCurrentModel();
    ZTRecordModel::setSoundDeviceMaker(nullptr);
    ZTLiveModel::setSoundDeviceMaker(nullptr);
    ui::SceneRegistry::clear();
    if (device && device->isDeviceOnLine()) ZTDeviceInfoManager::sharedInstance().logoutDevice(device, nullptr);
    ZTDeviceInfoManager::sharedInstance().waitForTasks();
  }

  bool settled() { return runUntil([&] { return !page->busy(); }) && (platform::run_loop_for(0.2), true); }
  std::vector<int32_t> listedTimes() {
    std::vector<int32_t> out;
    for (const auto& e : page->dataList) out.push_back(e->timestamp);
    return out;
  }
  ZTAlarmEventsManagerTableViewCell* row(int i) {
    return dynamic_cast<ZTAlarmEventsManagerTableViewCell*>(page->tableView->cell_for_row({0, i}));
  }
  bool searched(uint32_t from, uint32_t to) {
    for (const auto& l : rec.sim.requests(kVodQuery))
      if (wordOf(l, 4, 0) == from && wordOf(l, 4, 4) == to) return true;
    return false;
  }
  bool started(uint32_t moment) {
    for (const auto& l : rec.sim.requests(kVodOpen))
      if (wordOf(l, 510, 68) == moment) return true;
    return false;
  }
  template <class T>
  T* top() {
    return nav ? dynamic_cast<T*>(nav->top()) : nullptr;
  }

  ui::Driver driver{ui::Driver::ClockMode::Process};
  std::shared_ptr<media::RecordingAudioDevice::Record> sound = std::make_shared<media::RecordingAudioDevice::Record>();
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ZTBaseNavigationController> nav;
  ZTAlarmEventsManagerViewController* page = nullptr;
};

TEST_F(AlarmEventsEndToEnd, TheRecordersEventsListAndOpenPlaybackAndLiveAtTheirChannel) {
  std::vector<std::string> posted;
  auto notice = platform::NotificationCenter::default_center().observe(
      kEventHasNewAlarm, [&](const platform::Notification&) { posted.push_back(kEventHasNewAlarm); });

  nav = std::dynamic_pointer_cast<ZTBaseNavigationController>(
      ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("EventsManagerNavigationController"));
  ASSERT_NE(nav, nullptr);
  page = dynamic_cast<ZTAlarmEventsManagerViewController*>(nav->view_controllers().front().get());
  ASSERT_NE(page, nullptr);
  ui::set_root_view_controller(*window, nav);
  ASSERT_TRUE(runUntil([&] { return page->dataList.size() == 3; })) << page->title();
  ASSERT_TRUE(settled());
  EXPECT_EQ(listedTimes(), (std::vector<int32_t>{static_cast<int32_t>(at(12, 30)), static_cast<int32_t>(at(12, 0, 3)),
                                                 static_cast<int32_t>(at(11, 30))}));
  EXPECT_EQ(page->title(), "事件列表(3)");
  EXPECT_FALSE(posted.empty());
  EXPECT_EQ(page->dataList[1]->deviceName.value_or(""), "Rec");

  // A pull: its own query finds the events again and announces them, but
  // the page reloads once.
  int reloads = page->reloadCount();
  page->refreshHeader->begin_refreshing();
  ASSERT_TRUE(runUntil([&] { return !page->refreshHeader->refreshing(); }));
  ASSERT_TRUE(settled());
  EXPECT_EQ(page->reloadCount(), reloads + 1);
  // A query made elsewhere (the app's timer, say) on its own thread.
  reloads = page->reloadCount();
  std::thread([] { ZTDeviceInfoManager::sharedInstance().queryAllAlarmEvent(); }).join();
  ASSERT_TRUE(runUntil([&] { return page->reloadCount() == reloads + 1; }));

  // Playback of the event at 12:00:03: the screen opens and plays from 11:59:58.
  ASSERT_NE(row(1), nullptr);
  ASSERT_FALSE(row(1)->playbackButton->hidden());
  driver.tap(row(1)->playbackButton.get());
  ASSERT_TRUE(runUntil([&] { return top<ZTRecordingsViewController>() != nullptr; }));
  auto* recordings = top<ZTRecordingsViewController>();
  EXPECT_TRUE(recordings->isAlram);
  const uint32_t from = at(11, 59, 58);
  char alarmTime[32];
  const auto fromTime = static_cast<time_t>(from);
  std::tm fromTm{};
  std::strftime(alarmTime, sizeof alarmTime, "%Y-%m-%d %H:%M:%S", localtime_r(&fromTime, &fromTm));
  EXPECT_EQ(recordings->alarmTime, alarmTime);
  EXPECT_TRUE(runUntil([&] { return started(from); })) << rec.sim.out();
  EXPECT_TRUE(searched(from - 4 * 3600, from + 4 * 3600));
  EXPECT_EQ(page->title(), "事件列表(2)") << "opening marks the event read";

  // Back, then live view of the same event: its channel alone, streamed.
  nav->pop(false);
  ASSERT_TRUE(runUntil([&] { return nav->top() == page; }));
  const size_t livesBefore = rec.sim.count(kStartLive);
  driver.tap(row(1)->liveButton.get());
  ASSERT_TRUE(runUntil([&] { return top<ZTLiveViewController>() != nullptr; }));
  auto* live = top<ZTLiveViewController>();
  ASSERT_NE(live->alarmEventChannel, nullptr);
  EXPECT_EQ(live->alarmEventChannel->channelDetailInfo()->channelIndex, 1);
  EXPECT_EQ(live->screenNumbersState, 1u);
  ASSERT_NE(live->liveModel(), nullptr);
  const auto cells = live->liveModel()->getLiveCellList();
  ASSERT_FALSE(cells.empty());
  EXPECT_TRUE(runUntil([&] { return rec.sim.count(kStartLive) > livesBefore; })) << rec.sim.control("status");
  EXPECT_EQ(page->title(), "事件列表(2)") << "already read";
}

}  // namespace
}  // namespace pelora::app
