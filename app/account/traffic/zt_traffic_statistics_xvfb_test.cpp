// The traffic statistics page in a real window of a private X server while
// a recording with G.711 sound plays from the simulated recorder through the
// device SDK: the app's 5 s traffic tick books the received sound and the
// open page shows new figures at the next tick; a closed page is gone and
// the ticks go on without it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/account/traffic/zt_traffic_statistics_view_controller.h"
#include "app/foundation/database/zt_network_traffic.h"
#include "app/foundation/device/zt_channel_info_manger.h"
#include "app/foundation/network/klor_network_util.h"
#include "app/foundation/public_util/zt_public_util.h"
#include "app/foundation/sdk/recorder_on_x_fixture.h"
#include "app/foundation/sdk/zt_sdk.h"
#include "app/foundation/startup/zt_app_delegate.h"
#include "app/playback/record/zt_record_model.h"
#include "common/testing/test_support.h"
#include "platform/media/sound/audio_output.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/ui/screens/navigation_controller.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

using namespace std::chrono_literals;

class TrafficOnX : public sdktest::RecorderOnX {
 protected:
  TrafficOnX() {
    ZTNetworkTrafficDao::setDefaultNetworkProbe([] { return KLORNetworkUtil::currentNetworkStatus(); });
  }
  void SetUp() override {
    RecorderOnX::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(logIn());
    ZTRecordModel::setSoundDeviceMaker([this] { return std::make_unique<media::RecordingAudioDevice>(sound); });
    ZTRecordModel::setDeviceLookup([this](const std::string& id) { return device->deviceId() == id ? device : nullptr; });
    model = ZTRecordModel::initRecordModel();
    window = std::make_shared<ui::Window>();
  }
  ~TrafficOnX() override {
    if (window) {
      ui::set_root_view_controller(*window, nullptr);
      window->set_hidden(true);
    }
    nav.reset();
    delegate.reset();
    if (model && channel) model->playbackControl_Stop(channel);
    ZTRecordModel::clearCurrentModel();
    model.reset();
    ZTRecordModel::setSoundDeviceMaker(nullptr);
    ZTRecordModel::setDeviceLookup(nullptr);
    if (channel) ZTChannelInfoManger::sharedInstance().deleteChannelInfoListByDeviceId(*channel->deviceId());
  }

  std::vector<std::string> figures(const ZTTrafficStatisticsViewController& p) const {
    return {p.todayWifiTrafficLabel->text(),   p.monthWifiTrafficLabel->text(),   p.allWifiTrafficLabel->text(),
            p.todayMobileTrafficLabel->text(), p.monthMobileTrafficLabel->text(), p.allMobileTrafficLabel->text()};
  }

  ui::Driver driver{ui::Driver::ClockMode::Process};
  std::shared_ptr<media::RecordingAudioDevice::Record> sound = std::make_shared<media::RecordingAudioDevice::Record>();
  ZTChannelInfoRef channel;
  std::shared_ptr<ZTRecordModel> model;
  std::unique_ptr<ZTAppDelegate> delegate;
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ui::NavigationController> nav;
};

TEST_F(TrafficOnX, TheOpenPageFollowsAPlaybackWithSoundAndAClosedOneIsGone) {
  // A recording with sound on channel 1.
  const int32_t day = ZTPublicUtil::getTimestampWithTimeStruct(tagSYRVEXTime{2023, 11, 15, 0, 0, 0});
  ASSERT_EQ(rec.sim.control("spans 1 " + std::to_string(day + 9 * 3600) + "-" + std::to_string(day + 11 * 3600)),
            "ok\n");
  ASSERT_EQ(rec.sim.control("media h264 g711"), "ok\n");
  channel = std::make_shared<ZTChannelInfoBean>();
  channel->setDeviceId(device->deviceId());
  channel->channelDetailInfo()->channelIndex = 1;
  channel->channelDetailInfo()->DVRType = 1;
  channel->previewInfoBean()->recordingStreamType = 1;
  ZTChannelInfoManger::sharedInstance().addChannelInfoList({channel});

  // The page in a window on the X server, and the app's traffic tick.
  auto page = std::make_shared<ZTTrafficStatisticsViewController>();
  std::weak_ptr<ZTTrafficStatisticsViewController> weak = page;
  nav = std::make_shared<ui::NavigationController>(page);
  ui::set_root_view_controller(*window, nav);
  window->make_key_and_visible();
  page.reset();
  delegate = std::make_unique<ZTAppDelegate>();
  delegate->will_enter_foreground();
  ASSERT_TRUE(runUntil([&] { return !window->hidden(); }, 5s));
  EXPECT_EQ(figures(*weak.lock()), std::vector<std::string>(6, "0.00 B"));

  auto found = model->getRecordListWithChannelInfoBean(channel, device,
                                                       ZTPublicUtil::getTimeStructWithTimestamp(day + 8 * 3600),
                                                       ZTPublicUtil::getTimeStructWithTimestamp(day + 12 * 3600));
  ASSERT_EQ(found.size(), 1u);
  ASSERT_EQ(model->startRecordWithFindData(&found[0], channel, [] {}), 0);
  ASSERT_TRUE(pelora::testing::wait_until([&] { return ZTNetworkTrafficDao::sharedInstance().tempByteSize() > 0; }, 30s))
      << "sound arrives";

  // Within one tick (5 s; a loaded machine may run it late) the figures move,
  // over and over while the sound goes on.
  std::string last = "0.00 B";
  for (int tick = 0; tick < 2; ++tick) {
    SCOPED_TRACE(tick);
    ASSERT_TRUE(runUntil([&] { return weak.lock()->todayWifiTrafficLabel->text() != last; },
                         std::chrono::duration_cast<std::chrono::milliseconds>(pelora::testing::scaled(10s))));
    const std::vector<std::string> shown = figures(*weak.lock());
    last = shown[0];
    EXPECT_EQ(shown[1], shown[0]);
    EXPECT_EQ(shown[2], shown[0]);
    EXPECT_EQ(shown[3], "0.00 B");
  }

  // Closed: the page goes, the ticks go on without it.
  ui::set_root_view_controller(*window, nullptr);
  nav.reset();
  platform::run_loop_for(0.1);
  ASSERT_TRUE(weak.expired());
  const std::string before = ZTNetworkTrafficDao::sharedInstance().dayWifiByteSizeString();
  ASSERT_TRUE(runUntil([&] { return ZTNetworkTrafficDao::sharedInstance().dayWifiByteSizeString() != before; },
                       std::chrono::duration_cast<std::chrono::milliseconds>(pelora::testing::scaled(10s))));
}

}  // namespace
}  // namespace pelora::app
