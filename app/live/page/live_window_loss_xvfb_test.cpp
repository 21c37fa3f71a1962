// One live window on the simulated recorder in a window of a private X
// server, photographed through X, while the recorder misbehaves under it: a
// PTZ command it never answers, its death during a recording, and a stall
// of its pictures when a snapshot is asked for.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/foundation/codes/zt_code_manager.h"
#include "app/foundation/database/zt_database.h"
#include "app/foundation/favorites/zt_favorites.h"
#include "app/foundation/helpers/klor_helpers.h"
#include "app/foundation/sdk/recorder_on_x_fixture.h"
#include "app/foundation/sdk/zt_sdk.h"
#include "app/foundation/startup/zt_app_delegate.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/toast/testing/toast_texts.h"
#include "app/live/media/zt_live_media_callbacks.h"
#include "app/live/page/zt_live_collection_view_cell.h"
#include "app/live/model/testing/zt_one_device_directory.h"
#include "app/live/page/zt_live_view_controller.h"
#include "common/clock.h"
#include "common/testing/test_support.h"
#include "platform/runtime/app/application.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/ui/view/application.h"
#include "platform/ui/view/image.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

using namespace std::chrono_literals;
using Toasts = std::vector<std::string>;

constexpr int kVmpPtz = 407;  // the recorder's PTZ message type

double distance(ui::Color a, ui::Color b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

// Small channels: their pictures come quickly, also on a loaded machine.
std::string recorderConfig(int channels) {
  static pelora::testing::TempDir dir;
  const std::string path = dir.file("recorder" + std::to_string(channels) + ".conf");
  std::ofstream conf(path);
  conf << "user admin\npassword admin\n";
  for (int c = 1; c <= channels; ++c) conf << "channel 320x180 25 Cam " << c << "\n";
  return path;
}

// Files of `dir` ending in `suffix`.
std::vector<std::string> filesIn(const std::string& dir, const std::string& suffix) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.path().string().ends_with(suffix)) out.push_back(e.path().string());
  return out;
}

// What ffprobe reads of a file's video: "<codec>,<width>,<height>".
std::string probe(const std::string& path) {
  std::string out;
  pelora::testing::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                        "stream=codec_name,width,height", "-of", "csv=p=0", path},
                       &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

class LiveWindowLossOnX : public sdktest::RecorderOnX {
 protected:
  explicit LiveWindowLossOnX(int count = 1) : RecorderOnX({320, 568}, {"--config", recorderConfig(count)}), channels_(count) {
    ZTLiveModel::setFavoritesStores(&groups, &channels);
  }
  void SetUp() override {
    for (const char* tool : {"import", "ffprobe"})
      if (!pelora::testing::have_program(tool)) GTEST_SKIP() << tool << " missing";
    RecorderOnX::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(logIn("Rec"));
    devices->device = device;
    // As the device list binds a recorder's alarms after its login.
    ZTSDK::bindAlarmEventWithDevice(device);
    ZTLiveModel::setDeviceDirectory(devices);
    installLiveMediaCallBacks();
    // The app's own reaction to what the device library reports.
    ZTSDK::setExceptionCB(&SYRVEX_ExceptionCallBack);
    std::filesystem::create_directories(save);
    window = std::make_shared<ui::Window>();
    window->make_key_and_visible();
    page = std::make_shared<ZTLiveViewController>();
    for (int c = 1; c <= channels_; ++c) {
      auto channel = std::make_shared<ZTChannelInfoBean>();
      channel->setDeviceId(device->deviceId());
      channel->channelDetailInfo()->channelIndex = c;
      channel->channelDetailInfo()->setChannelName("Cam " + std::to_string(c));
      channel->previewInfoBean()->liveStreamType = 3;
      page->initialList.push_back(channel);
    }
    ui::set_root_view_controller(*window, page);
    ASSERT_TRUE(runUntil([&] { return recorderStreams(channels_) && cell() && showsPicture(); }, 60s))
        << rec.sim.control("status");
    page->didSelectedCellWithIndexPath(ui::IndexPath{0, 0});
    toasttest::newToastTexts();
  }
  ~LiveWindowLossOnX() override {
    // A recorder held still would never end.
    if (stopped_) ::kill(rec.sim.process().pid(), SIGCONT);
    ZTSDK::setExceptionCB(nullptr);
    if (window) {
      ui::set_root_view_controller(*window, nullptr);
      window->set_hidden(true);
    }
    page.reset();
    ZTLiveModel::setDeviceDirectory(nullptr);
    ZTLiveModel::setFavoritesStores(nullptr, nullptr);
    stopRecorder();
  }

  bool recorderStreams(int n) {
    return rec.sim.control("status").find("streams=" + std::to_string(n)) != std::string::npos;
  }
  ZTLiveCollectionViewCell* cell() const {
    return dynamic_cast<ZTLiveCollectionViewCell*>(page->collectionView->cell_for_item(ui::IndexPath{0, 0}));
  }
  ZTLiveCellRef liveWindow() const { return page->liveModel()->getLiveCellList()[0]; }
  bool showsPicture() const { return cell()->coverView->hidden() && cell()->coverView3->hidden(); }
  void holdRecorder(bool held) {
    ASSERT_EQ(::kill(rec.sim.process().pid(), held ? SIGSTOP : SIGCONT), 0);
    stopped_ = held;
  }
  // Collects toasts while the main loop runs until `done`.
  bool runCollecting(Toasts& seen, const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
    return runUntil(
        [&] {
          for (auto& t : toasttest::newToastTexts()) seen.push_back(t);
          return done();
        },
        limit);
  }
  bool seenToast(const Toasts& seen, const std::string& text) const {
    return std::find(seen.begin(), seen.end(), text) != seen.end();
  }

  // A grid of samples over the window's picture area, in screen pixels.
  std::vector<ui::Color> picture(const ui::Image& img) const {
    const ui::Rect f = cell()->superview()->convert_rect_to(cell()->frame(), nullptr);
    const ui::Rect win = window->frame();
    std::vector<ui::Color> out;
    for (int gy = 1; gy < 8; ++gy)
      for (int gx = 1; gx < 8; ++gx)
        out.push_back(img.pixel(ui::Screen::to_pixels(win.x() + f.x() + 2 + (f.width() - 4) * gx / 8),
                                ui::Screen::to_pixels(win.y() + f.y() + 2 + (f.height() - 20) * gy / 8)));
    return out;
  }
  static double change(const std::vector<ui::Color>& a, const std::vector<ui::Color>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) sum += distance(a[i], b[i]);
    return a.empty() ? 0 : sum / static_cast<double>(a.size());
  }
  // Two photographs about a second apart: the window's picture moved.
  std::string pictureMoves(const std::string& name) {
    std::vector<ui::Color> first;
    const std::string shot1 = xvfb->photograph_until(root.file(name + "-1.png"), [&] { pump(0.05); },
                                                     [&](const ui::Image& img) {
                                                       first = picture(img);
                                                       return std::string();
                                                     },
                                                     keepAppRunning);
    if (!shot1.empty()) return shot1;
    pump(1.0);
    return xvfb->photograph_until(root.file(name + "-2.png"), [&] { pump(0.05); },
                                  [&](const ui::Image& img) {
                                    return change(picture(img), first) < 0.02 ? "a still picture" : "";
                                  },
                                  keepAppRunning);
  }
  void pump(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) platform::run_loop_for(0.02);
  }
  const std::function<void()> keepAppRunning = [] { platform::run_loop_for(0.02); };

  bool headless = (ui::Application::ensure_headless(), true);
  ZTDatabase db{root.file("db/live.db")};
  ZTFavoritesDao groups{db};
  ZTFavoritesChannelDao channels{db, [this](const std::string& id) { return devices->deviceInfoByDeviceId(id); }};
  std::shared_ptr<livetest::OneDeviceDirectory> devices = std::make_shared<livetest::OneDeviceDirectory>(nullptr);
  platform::ApplicationDelegate delegate;
  platform::Application app{&delegate};
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ZTLiveViewController> page;
  const std::string save = KLORFileUtil::documentsPath() + "/Save";

 private:
  const int channels_;
  bool stopped_ = false;
};

// PTZ mode, the recorder silent on PTZ: a press of the right mark times
// out; the user is told ("消息超时"), and the window keeps playing.
TEST_F(LiveWindowLossOnX, PtzCommandTheRecorderLeavesUnansweredIsToldAndThePictureGoesOn) {
  page->showSuperPTZView();
  page->ptzButton->set_selected(true);
  ASSERT_EQ(rec.sim.control("silent " + std::to_string(kVmpPtz)), "ok\n");
  cell()->ptzStartWithCommand(kPtzRight);
  Toasts seen;
  EXPECT_TRUE(runCollecting(seen, [&] { return seenToast(seen, ZTCodeManager::errorStringByCode(19)); }))
      << ::testing::PrintToString(seen);
  ASSERT_EQ(rec.sim.control("silent off"), "ok\n");
  cell()->ptzStopWithCommand(kPtzStop);
  EXPECT_TRUE(recorderStreams(1)) << rec.sim.control("status");
  EXPECT_EQ(pictureMoves("ptz"), "");
  EXPECT_TRUE(showsPicture());
}

// A recording whose recorder dies: the recording ends with the stream, the
// file is finished as a playable MP4 with what it holds, the user is told,
// and neither the window's red dot nor the record button stays lit.
TEST_F(LiveWindowLossOnX, RecordingEndsWithItsStream) {
  page->onVideoButtonClickWithButton(*page->videoButton);
  ASSERT_EQ(toasttest::newToastTexts(), Toasts{"开始录像"});
  ASSERT_TRUE(cell()->videoButton->selected());
  // Frames up to a key frame and some after it.
  ASSERT_TRUE(runUntil([&] {
    const auto m = filesIn(save, ".mp4");
    std::error_code ec;
    return m.size() == 1 && std::filesystem::file_size(m[0], ec) > 20000;
  }));
  ASSERT_EQ(::kill(rec.sim.process().pid(), SIGKILL), 0);
  Toasts seen;
  EXPECT_TRUE(runCollecting(seen, [&] { return !liveWindow()->isRecording; }))
      << "still recording; toasts " << ::testing::PrintToString(seen);
  runCollecting(seen, [&] { return seenToast(seen, "录像保存成功"); }, 5s);
  EXPECT_TRUE(seenToast(seen, "录像保存成功")) << ::testing::PrintToString(seen);
  EXPECT_FALSE(cell()->videoButton->selected());
  EXPECT_FALSE(page->videoButton->selected());
  const auto movies = filesIn(save, ".mp4");
  ASSERT_EQ(movies.size(), 1u);
  EXPECT_EQ(probe(movies[0]), "h264,320,180");
}

// The recorder's pictures stall: a snapshot takes the picture the window
// still shows, at once; once the window shows none, the press says so at
// once and no picture is written when pictures return.
TEST_F(LiveWindowLossOnX, SnapshotOfAStalledWindowTakesThePictureOnScreenOrSaysThereIsNone) {
  int shutters = 0;
  page->shutterPlayer = [&] { ++shutters; };
  holdRecorder(true);
  page->onCameraButtonClick();
  EXPECT_EQ(shutters, 1);
  EXPECT_TRUE(runUntil([&] { return filesIn(save, ".jpg").size() == 1; }, 10s)) << "no snapshot while stalled";
  EXPECT_TRUE(toasttest::newToastTexts().empty());

  // No picture for long enough: the window covers its last one.
  ASSERT_TRUE(runUntil([&] { return !cell()->coverView->hidden(); }, 30s));
  page->onCameraButtonClick();
  EXPECT_EQ(toasttest::newToastTexts(), Toasts{"正在加载中，请稍后"});
  EXPECT_EQ(shutters, 1);
  holdRecorder(false);
  ASSERT_TRUE(runUntil([&] { return showsPicture(); }, 30s));
  pump(1.0);
  EXPECT_EQ(filesIn(save, ".jpg").size(), 1u);
}

}  // namespace
}  // namespace pelora::app
