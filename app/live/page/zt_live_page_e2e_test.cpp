// The live page on the simulated recorder through the real live model,
// device SDK bridge and media callbacks: three of the recorder's channels
// and one of a device that is off line, in the 4-window layout, all on the
// process clock (the device library's waits read it too).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <map>
#include <thread>

#include "app/foundation/codes/zt_code_manager.h"
#include "app/foundation/sdk/zt_sdk.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/live/media/zt_live_media_callbacks.h"
#include "app/live/page/zt_live_view_controller.h"
#include "common/port_range.h"
#include "common/testing/test_support.h"
#include "devsdk/src/api/sdk_api.h"
#include "devsdk/src/api/test/api_peers.h"
#include "platform/runtime/app/application.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/runtime/paths/paths.h"
#include "platform/runtime/reach/reachability.h"
#include "platform/ui/screens/view_controller.h"
#include "platform/ui/view/application.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

using namespace std::chrono_literals;

class Devices final : public ZTLiveDeviceDirectory {
 public:
  std::vector<ZTDeviceInfoRef> devices;
  ZTDeviceInfoRef deviceInfoByDeviceId(const std::string& id) override {
    for (const auto& d : devices)
      if (d->deviceId() == id) return d;
    return nullptr;
  }
  void loginPlayingChannelList(const std::vector<ZTChannelInfoRef>&) override {}
  void playingChannelList(const std::vector<ZTChannelInfoRef>&) override {}
  void noPlayingChannelList(const std::vector<ZTChannelInfoRef>&) override {}
  void loginChannelDevices(const std::vector<ZTChannelInfoRef>&) override {}
  bool saveDeviceLiveStreamType(const ZTDeviceInfoRef&, int32_t) override { return false; }
};

ZTDeviceInfoRef device(int64_t rowid, uint16_t port, const std::string& name) {
  auto local = std::make_shared<ZTLocalDeviceInfoBean>();
  local->rowid = rowid;
  local->ip = "127.0.0.1";
  local->port = port;
  local->deviceUserName = "admin";
  local->password = "admin";
  local->deviceName = name;
  auto d = std::make_shared<ZTDeviceInfoBean>();
  d->setLocalDeviceInfo(local);
  return d;
}

ZTChannelInfoRef channel(const ZTDeviceInfoRef& d, int32_t index, const std::string& name) {
  auto c = std::make_shared<ZTChannelInfoBean>();
  c->setDeviceId(d->deviceId());
  c->channelDetailInfo()->channelIndex = index;
  c->channelDetailInfo()->setChannelName(name);
  c->previewInfoBean()->liveStreamType = 3;
  return c;
}

TEST(LivePageEndToEnd, RecorderWindowsPlayTheOfflineOneFailsAndTheBackgroundClosesTheStreams) {
  setenv("PELORA_SECRETS_KEYRING", "0", 1);
  pelora::testing::TempDir root;
  platform::set_paths_root(root.path());
  pelora::set_port_range("devsdk.live", {pelora::testing::free_port_pair(), 64});
  ui::Screen::configure({320, 568}, 1);
  ZTLiveCollectionViewCell::setPlayerViewMaker([] { return std::make_shared<ui::View>(); });
  platform::Reachability::set_fake_status(platform::kReachableViaWiFi);
  ASSERT_EQ(ZTSDK::init(), 0);
  auto devices = std::make_shared<Devices>();
  struct Cleanup {
    ~Cleanup() {
      if (window) ui::set_root_view_controller(*window, nullptr);
      page.reset();
      ZTLiveModel::setDeviceDirectory(nullptr);
      platform::Reachability::set_fake_status(std::nullopt);
      SDK_Cleanup();
    }
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<ZTLiveViewController> page;
  } cleanup;

  pelora::apitest::Recorder rec;
  ASSERT_TRUE(rec.ok());
  auto recorder = device(7, rec.http_port(), "Rec");
  ZTSDK::localLogin(recorder);
  ASSERT_GE(recorder->userId.load(), 0);
  // Nothing listens where the second device would be; it never logged in.
  auto offline = device(8, static_cast<uint16_t>(pelora::testing::free_port_pair()), "Gone");
  devices->devices = {recorder, offline};
  ZTLiveModel::setDeviceDirectory(devices);
  installLiveMediaCallBacks();

  ui::Application::ensure_headless();
  platform::ApplicationDelegate delegate;
  platform::Application app(&delegate);
  cleanup.window = std::make_shared<ui::Window>();
  cleanup.window->make_key_and_visible();
  auto page = std::make_shared<ZTLiveViewController>();
  cleanup.page = page;
  page->initialList = {channel(recorder, 1, "Gate"), channel(recorder, 2, "Yard"), channel(recorder, 3, "Door"),
                       channel(offline, 1, "Back")};
  page->view();
  std::map<ui::View*, std::pair<int, int>> drawn;
  std::map<ui::View*, int> frames;
  page->frameSink = [&](ui::View& v, const uint8_t*, int w, int h) {
    drawn[&v] = {w, h};
    ++frames[&v];
  };
  ui::set_root_view_controller(*cleanup.window, page);

  // Runs the main loop (the page's timers) until `done`, 60 s at most (a loaded machine).
  auto runUntil = [&](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done() && std::chrono::steady_clock::now() < deadline) platform::run_loop_for(0.02);
    return done();
  };
  auto cellAt = [&](int item) {
    return dynamic_cast<ZTLiveCollectionViewCell*>(page->collectionView->cell_for_item(ui::IndexPath{0, item}));
  };
  auto* model = page->liveModel();
  const auto windows = model->getCurrentPageCellList();
  ASSERT_EQ(windows.size(), 4u);
  int offlineItem = -1;
  for (int k = 0; k < 4; ++k)
    if (windows[k]->channelInfo()->deviceId() == offline->deviceId()) offlineItem = k;
  ASSERT_GE(offlineItem, 0);

  // The recorder's three windows get 640 x 360 pictures and lose their loading covers.
  ASSERT_TRUE(runUntil([&] {
    int shown = 0;
    for (int k = 0; k < 4; ++k) {
      auto* c = cellAt(k);
      auto* player = c ? c->view_with_tag(kLivePlayerViewTag) : nullptr;
      if (player && drawn.count(player) && drawn[player] == std::make_pair(640, 360) &&
          c->view_with_tag(kLiveLoadingCoverTag)->hidden())
        ++shown;
    }
    return shown == 3;
  })) << rec.sim.control("status");
  EXPECT_NE(rec.sim.control("status").find("streams=3"), std::string::npos) << rec.sim.control("status");
  for (int k = 0; k < 4; ++k) {
    if (k == offlineItem || k == model->getSelectIndex()) continue;
    const std::string name = windows[k]->channelInfo()->channelDetailInfo()->channelName().value_or("");
    EXPECT_TRUE(runUntil([&] { return cellAt(k)->infoLabel->text() == name + "(流畅)"; })) << cellAt(k)->infoLabel->text();
  }

  // The off-line device's window shows the failure text once its counter passed 90.
  auto* cover = cellAt(offlineItem)->view_with_tag(kLiveErrorCoverTag);
  ASSERT_TRUE(runUntil([&] { return !cover->hidden(); }));
  EXPECT_EQ(windows[offlineItem]->channelInfo()->previewInfoBean()->lastErrorCode.load(), kUserNotOnline);
  EXPECT_GT(windows[offlineItem]->channelInfo()->previewInfoBean()->loadingTimeOutCnt.load(), 91);
  EXPECT_EQ(dynamic_cast<ui::Label*>(cellAt(offlineItem)->view_with_tag(kLiveErrorLabelTag))->text(),
            ZTCodeManager::errorStringByCode(kUserNotOnline));

  // Going to the background (posted off the main thread) closes the streams
  // at the recorder; the return opens them again.
  std::thread([] { platform::NotificationCenter::default_center().post("BEGIN_BACKGROUND_TASK_EVENT"); }).join();
  EXPECT_TRUE(runUntil([&] { return rec.sim.control("status").find("streams=0") != std::string::npos; }))
      << rec.sim.control("status");
  EXPECT_FALSE(page->isPlaying());
  frames.clear();
  platform::NotificationCenter::default_center().post(platform::kApplicationWillEnterForeground);
  EXPECT_TRUE(runUntil([&] {
    return rec.sim.control("status").find("streams=3") != std::string::npos && frames.size() == 3;
  })) << rec.sim.control("status");

  ui::set_root_view_controller(*cleanup.window, nullptr);
  EXPECT_TRUE(runUntil([&] { return rec.sim.control("status").find("streams=0") != std::string::npos; }));
  ZTSDK::logout(recorder);
}

}  // namespace
}  // namespace pelora::app

// Qt's start-up keeps fontconfig's configuration for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
