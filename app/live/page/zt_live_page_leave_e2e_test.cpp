// Leaving the live page through the side menu while its streams deliver,
// headless on the driven clock with the real device SDK against the
// simulated recorder: the live section shows four of the recorder's
// channels, the selected window's sound is on and the sound output takes
// nothing, so that window's delivery thread waits inside the sound
// callback, holding the live model, whenever the menu goes to another
// section. The page goes at once; its streams must still end at the
// recorder through the model's stop worker, and the model must be released
// off the library's threads (ASan reports a release on the delivery
// thread: the stop of that thread's own stream frees what it returns into).
// The stalled sound makes every round meet that interleaving; fifty rounds
// make a release that only sometimes lands on a library thread show.
//
// Each round opens four new streams, so what a round costs in real time is
// mostly the recorder's: its encoders start with each stream. They encode
// small pictures without look-ahead, so a stream's first picture comes as
// soon as its encoder runs and four of them leave the processors to the
// app on a busy two-core machine. What a round checks does not depend on
// the pictures' size.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/foundation/manager/testing/bridges_environment.h"
#include "app/foundation/shell/zt_base_screens.h"
#include "app/live/media/zt_live_media_callbacks.h"
#include "app/live/page/testing/live_page_bridges_fixture.h"
#include "app/live/page/zt_live_view_controller.h"
#include "common/clock.h"
#include "devsdk/src/api/test/api_peers.h"
#include "platform/media/sound/audio_output.h"
#include "platform/ui/screens/side_menu.h"
#include "platform/ui/screens/view_controller.h"

namespace pelora::app {
namespace {

using namespace std::chrono_literals;

// Twice real time: a start-live the device SDK gives up on still opens a
// stream at the recorder, which a clock too fast for a loaded machine's
// replies would leave there.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new BridgesEnvironment(/*clockFactor=*/2.0));

constexpr int kRounds = 50;
constexpr int64_t kStalledMs = 200;  // process clock: a few sound blocks wait by then

// A sound output whose device never takes a sample: once its three buffers
// are queued, every further block of sound waits in the callback.
struct Stall {
  std::atomic<int64_t> firstRefusedMs{0};
};
class StalledDevice : public media::AudioDevice {
 public:
  explicit StalledDevice(std::shared_ptr<Stall> stall) : stall_(std::move(stall)) {}
  bool open(const media::AudioFormat&) override { return true; }
  size_t write(const uint8_t*, size_t) override {
    int64_t none = 0;
    stall_->firstRefusedMs.compare_exchange_strong(none, pelora::clock().now_ms());
    return 0;
  }
  void discard() override {}
  void close() override {}

 private:
  std::shared_ptr<Stall> stall_;
};

// Pictures drawn per window, written on the main thread only.
struct Drawn {
  std::map<ui::View*, int> frames;
};

// Four channels of small pictures, written into the test's folder.
std::string smallChannels(const pelora::testing::TempDir& dir) {
  const std::string path = dir.file("small-channels.conf");
  std::ofstream conf(path);
  for (int i = 1; i <= 4; ++i) conf << "channel 160x90 25 Channel " << i << "\n";
  return path;
}

class LiveLeaveOnRecorder : public livetest::LivePageOnBridges {
 protected:
  void SetUp() override {
    LivePageOnBridges::SetUp();
    ASSERT_TRUE(rec.ok());
    ASSERT_EQ(rec.sim.control("media h264 g711"), "ok\n");
    ASSERT_EQ(rec.sim.control("encoder low-latency"), "ok\n");
    recorder = loggedIn(rec.http_port(), "admin", 1);
    ASSERT_TRUE(recorder && recorder->isDeviceOnLine());
    installLiveMediaCallBacks();
  }
  void TearDown() override {
    ZTLiveModel::setSoundDeviceMaker(nullptr);
    LivePageOnBridges::TearDown();
  }

  int recorderStreams() {
    const std::string status = rec.sim.control("status");
    const auto at = status.find("streams=");
    return at == std::string::npos ? -1 : std::stoi(status.substr(at + 8));
  }

  apitest::Recorder rec{{"--config", smallChannels(dir)}};
  ZTDeviceInfoRef recorder;
};

TEST_F(LiveLeaveOnRecorder, MenuToAnotherSectionWhileSoundHoldsTheModelStopsEveryStreamOffTheLibraryThreads) {
  std::vector<ZTChannelInfoRef> four;
  for (int32_t i = 1; i <= 4; ++i) four.push_back(channels.channelInfoWithDeviceId(*recorder->deviceId(), i));
  ASSERT_EQ(four.size(), 4u);
  for (const auto& c : four) ASSERT_TRUE(c);

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    auto stall = std::make_shared<Stall>();
    ZTLiveModel::setSoundDeviceMaker([stall] { return std::make_unique<StalledDevice>(stall); });

    // The live section in the side menu, as the app opens it.
    auto drawn = std::make_shared<Drawn>();
    std::weak_ptr<ZTLiveViewController> weakPage;
    std::shared_ptr<ui::SideMenuContainer> menu;
    {
      auto live = liveSectionWithChannels(four);
      auto livePage = std::static_pointer_cast<ZTLiveViewController>(live->view_controllers().front());
      livePage->view();
      livePage->frameSink = [drawn](ui::View& v, const uint8_t*, int, int) { ++drawn->frames[&v]; };
      weakPage = livePage;
      menu = std::make_shared<ui::SideMenuContainer>(live, nullptr);
      ui::set_root_view_controller(*window, menu);
    }
    std::weak_ptr<ZTLiveModel> model = ZTLiveModel::currentModel();
    ASSERT_FALSE(model.expired());

    // The four streams play; the sound of the first window that shows a
    // picture goes on.
    ASSERT_TRUE(pump([&] { return !drawn->frames.empty(); })) << rec.sim.control("status");
    {
      auto page = weakPage.lock();
      ASSERT_TRUE(page);
      int shown = -1;
      for (int k = 0; k < 4 && shown < 0; ++k) {
        auto* cell = page->collectionView->cell_for_item(ui::IndexPath{0, k});
        auto* player = cell ? cell->view_with_tag(kLivePlayerViewTag) : nullptr;
        if (player && drawn->frames.count(player)) shown = k;
      }
      ASSERT_GE(shown, 0);
      page->didSelectedCellWithIndexPath(ui::IndexPath{0, shown});
      page->onSoundButtonClickWithButton(*page->soundButton);
      ASSERT_TRUE(page->soundButton->selected());
    }
    // The output refuses, its buffers fill, and the sound callback waits.
    ASSERT_TRUE(pump([&] {
      const int64_t first = stall->firstRefusedMs.load();
      return first != 0 && pelora::clock().now_ms() - first >= kStalledMs;
    }));
    // Pictures still arrive in the other windows.
    auto total = [&] {
      int n = 0;
      for (const auto& [view, frames] : drawn->frames) n += frames;
      return n;
    };
    const int before = total();
    ASSERT_TRUE(pump([&] { return total() >= before + 3; }));

    // The menu goes to another section while pictures arrive: the live
    // section and its page are released at once.
    auto other = std::make_shared<ZTBaseNavigationController>(std::make_shared<ui::ViewController>(),
                                                              "OptionNavigationController");
    dynamic_cast<ZTBaseNavigationController&>(*menu->content()).jumpToNextViewController(other);
    EXPECT_TRUE(weakPage.expired());

    // Every stream ends at the recorder and the model goes.
    EXPECT_TRUE(pump([&] { return recorderStreams() == 0 && model.expired(); }))
        << rec.sim.control("status") << " model " << (model.expired() ? "released" : "kept");
    ui::set_root_view_controller(*window, nullptr);
    ZTLiveModel::setSoundDeviceMaker(nullptr);
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace pelora::app
