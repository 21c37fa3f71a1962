// The playback screen on the simulated recorder through the real record
// model, device SDK bridge and media callbacks, on the process clock (the
// recorder plays its recordings in real time, and the screen's steps and
// re-sync must agree with it). The recorder holds 09:00-09:30 and
// 09:40-11:00 on channel 1; what the screen asks for is read from the
// recorder's request log.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <map>
#include <mutex>

#include "app/foundation/codes/zt_code_manager.h"
#include "app/foundation/public_util/zt_public_util.h"
#include "app/foundation/sdk/zt_sdk.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/playback/screen/zt_record_time_rules.h"
#include "app/foundation/sdk/recorder_on_x_fixture.h"
#include "app/playback/screen/zt_recordings_view_controller.h"
#include "common/port_range.h"
#include "common/testing/test_support.h"
#include "devsdk/src/api/sdk_api.h"
#include "devsdk/src/api/test/api_peers.h"
#include "platform/media/sound/audio_output.h"
#include "platform/media/testing/xvfb.h"
#include "platform/runtime/app/application.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/runtime/paths/paths.h"
#include "platform/runtime/reach/reachability.h"
#include "platform/runtime/text/calendar.h"
#include "platform/ui/controls/progress_hud.h"
#include "platform/ui/screens/alert.h"
#include "platform/ui/screens/scene_registry.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app::recordingstest {

using namespace std::chrono_literals;
using Rules = ZTRecordTimeRules;

inline constexpr int kVodQuery = 201;  // the recorder's message types
inline constexpr int kVodOpen = 202;
inline constexpr int kVodPlay = 204;
inline constexpr int kVodClose = 205;
inline constexpr uint32_t kPause = 100;

using sdktest::wordOf;

// A moment of the recorder's day, local time.
inline uint32_t at(int h, int m, int s = 0) {
  return static_cast<uint32_t>(*Rules::dateOfTime(
      tagSYRVEXTime{2023, 11, 15, static_cast<uint32_t>(h), static_cast<uint32_t>(m), static_cast<uint32_t>(s)}));
}

class RecordingsScreen : public sdktest::RecorderOnX {
 protected:
  RecordingsScreen() { ZTAppStorage::sharedInstance().setIsAgreePlayIn3G(false); }
  void SetUp() override {
    RecorderOnX::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string spans = "spans 1 " + std::to_string(at(9, 0)) + "-" + std::to_string(at(9, 30)) + " " +
                        std::to_string(at(9, 40)) + "-" + std::to_string(at(11, 0));
    ASSERT_EQ(rec.sim.control(spans), "ok\n");
    ASSERT_NO_FATAL_FAILURE(logIn());
    channel = std::make_shared<ZTChannelInfoBean>();
    channel->setDeviceId(device->deviceId());
    channel->channelDetailInfo()->channelIndex = 1;
    channel->channelDetailInfo()->DVRType = 1;
    channel->channelDetailInfo()->setChannelName("Yard");
    channel->previewInfoBean()->recordingStreamType = 1;
    const auto lookup = [this](const std::string& id) { return id == device->deviceId() ? device : nullptr; };
    ZTRecordModel::setDeviceLookup(lookup);
    ZTRecordModel::setSoundDeviceMaker([this] { return std::make_unique<media::RecordingAudioDevice>(sound); });
    ZTRecordingsViewController::setDeviceDirectory({lookup, [this](const ZTChannelInfoRef&) { ++noPlaying; }});
    registerRecordingsScenes();
    window = std::make_shared<ui::Window>();
    window->make_key_and_visible();
  }
  ~RecordingsScreen() override {
    if (window) {
      ui::set_root_view_controller(*window, nullptr);
      window->set_hidden(true);
    }
    nav.reset();
    page.reset();
    ZTRecordModel::clearCurrentModel();
    ZTRecordingsViewController::setDeviceDirectory({});
    ZTRecordModel::setDeviceLookup(nullptr);
    ZTRecordModel::setSoundDeviceMaker(nullptr);
    ui::SceneRegistry::clear();
  }

  // The section as the side menu opens it, its pictures counted.
  void openFromMenu() {
    nav = std::dynamic_pointer_cast<ZTBaseNavigationController>(
        ZTMultStoryboard::ZTInstantiateViewControllerWithidentifier("RecordingsNavigationController"));
    ASSERT_NE(nav, nullptr);
    page = std::dynamic_pointer_cast<ZTRecordingsViewController>(nav->view_controllers().front());
    ASSERT_NE(page, nullptr);
    page->frameSink = [this](ZTAirPlayerView& v, const uint8_t* data, int w, int h) {
      {
        std::lock_guard<std::mutex> g(mu);
        if (&v == page->playerView.get() && w == 640 && h == 360) ++pictures;
      }
      v.displayYUV420pData(data, w, h);
    };
    ui::set_root_view_controller(*window, nav);
    driver.advance(50);
  }
  // What the chooser does: it lies above the screen, posts the request and goes.
  void choose(const std::string& time) {
    nav->push(std::make_shared<ui::ViewController>(), false);
    platform::NotificationCenter::default_center().post(
        kNotificationStartPlayback, {},
        {{kStartPlaybackBeanKey, std::any(channel)}, {kStartPlaybackTimeKey, std::any(time)}});
    nav->pop(false);
  }
  int picturesDrawn() {
    std::lock_guard<std::mutex> g(mu);
    return pictures;
  }
  // The searched ranges and the started moments, in order.
  std::vector<std::pair<uint32_t, uint32_t>> searches() {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto& l : rec.sim.requests(kVodQuery)) out.emplace_back(wordOf(l, 4, 0), wordOf(l, 4, 4));
    return out;
  }
  std::vector<uint32_t> starts() {
    std::vector<uint32_t> out;
    for (const auto& l : rec.sim.requests(kVodOpen)) out.push_back(wordOf(l, 510, 68));
    return out;
  }
  bool searched(uint32_t from, uint32_t to) {
    for (const auto& s : searches())
      if (s == std::make_pair(from, to)) return true;
    return false;
  }
  bool started(uint32_t moment) {
    for (uint32_t s : starts())
      if (s == moment) return true;
    return false;
  }
  // A drag of the time line that leaves moment `m` under the centre line.
  void dropAt(double m) {
    auto& line = *page->timeLineView;
    page->timeLineDrag(line, 0, 1);
    line.setXOffset(page->xOffsetFromAbsDate(m));
    page->timeLineDrag(line, 0, 2);
    page->timeLineDrag(line, 0, 3);
  }
  std::string labels() const { return page->dateLabel->text() + " " + page->timeLabel->text(); }
  // Plays from 09:20:00 until the first picture is shown.
  void playFrom0920() {
    openFromMenu();
    choose("2023-11-15 09:20:00");
    chosenAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(runUntil([&] { return started(at(9, 20)) && picturesDrawn() > 0; })) << rec.sim.out();
  }

  ui::Driver driver{ui::Driver::ClockMode::Process};
  std::shared_ptr<media::RecordingAudioDevice::Record> sound = std::make_shared<media::RecordingAudioDevice::Record>();
  ZTChannelInfoRef channel;
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ZTBaseNavigationController> nav;
  std::shared_ptr<ZTRecordingsViewController> page;
  std::mutex mu;
  int pictures = 0;
  int noPlaying = 0;
  std::chrono::steady_clock::time_point chosenAt;
};

}  // namespace pelora::app::recordingstest
