// Restarting the selected window against the simulated recorder through the
// real device SDK bridge: whatever the workers are doing when the restart
// is asked for (a start refused before, the window's start under way, its
// stop under way, a second restart behind the first), every stream the
// recorder serves belongs to a playing window, and none is left once the
// page stops. The workers are held just before their bridge call through
// the model's device list, which they ask for the window's device there.
// Also what the windows' streams meet from outside: a logout that ends
// them, a page let go while their stop is under way, a recorder that pauses.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/foundation/sdk/zt_sdk.h"
#include "app/foundation/sdk/zt_sdk_test_support.h"
#include "app/live/model/testing/zt_one_device_directory.h"
#include "app/live/model/zt_live_model.h"
#include "common/testing/test_support.h"
#include "platform/runtime/loop/main_queue.h"
#include "platform/runtime/loop/queue.h"
#include "platform/runtime/loop/run_loop.h"

namespace pelora::app {
namespace {

using namespace std::chrono_literals;

constexpr int kStartLiveType = 100;  // VMP message type
constexpr int32_t kChannels = 4;

// Knows the one recorder; the next lookup made on the named worker thread
// waits there until the test lets it go.
class GatedDirectory final : public ZTLiveDeviceDirectory {
 public:
  explicit GatedDirectory(ZTDeviceInfoRef d) : device(std::move(d)) {}
  ZTDeviceInfoRef deviceInfoByDeviceId(const std::string& id) override {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::unique_lock<std::mutex> l(mu_);
    if (!gate_.empty() && gate_ == name) {
      gate_.clear();
      held_ = true;
      changed_.notify_all();
      changed_.wait(l, [&] { return !held_; });
    }
    return id == device->deviceId() ? device : nullptr;
  }
  void holdNext(const std::string& thread) {
    std::lock_guard<std::mutex> l(mu_);
    gate_ = thread;
  }
  bool waitHeld() {
    std::unique_lock<std::mutex> l(mu_);
    return changed_.wait_for(l, 30s, [&] { return held_; });
  }
  void release() {
    std::lock_guard<std::mutex> l(mu_);
    held_ = false;
    gate_.clear();
    changed_.notify_all();
  }
  void loginPlayingChannelList(const std::vector<ZTChannelInfoRef>&) override {}
  void playingChannelList(const std::vector<ZTChannelInfoRef>&) override {}
  void noPlayingChannelList(const std::vector<ZTChannelInfoRef>&) override {}
  void loginChannelDevices(const std::vector<ZTChannelInfoRef>&) override {}
  bool saveDeviceLiveStreamType(const ZTDeviceInfoRef&, int32_t) override { return false; }
  ZTDeviceInfoRef device;

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::string gate_;
  bool held_ = false;
};

enum class Moment { StartRefusedBefore, WhileItsStartRuns, WhileItsStopRuns, TwiceWhilePlaying };

class LiveRestart : public ::testing::TestWithParam<Moment> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sdk.start());
    r = std::make_unique<sdktest::LoggedIn>(std::vector<std::string>{"--no-media", "--channels", "4"});
    ASSERT_TRUE(r->ok());
    directory = std::make_shared<GatedDirectory>(r->device);
    ZTLiveModel::setDeviceDirectory(directory);
    model = ZTLiveModel::initWithScreenModel(4);
    for (int32_t i = 1; i <= kChannels; ++i) {
      // Clear streams: a refused start is not tried again as another type.
      auto channel = sdktest::channelOf(*r->device, i);
      channel->previewInfoBean()->liveStreamType = 1;
      model->bindLiveCellWithChannelInfo(channel, 0);
    }
    // The window that starts first.
    const auto windows = model->getLiveCellList();
    int32_t first = 0;
    for (int32_t k = 0; k < static_cast<int32_t>(windows.size()); ++k)
      if (windows[k]->liveIndex < windows[first]->liveIndex) first = k;
    ASSERT_TRUE(model->selectLiveCellWithIndex(first));
    selected = model->selectLiveCell();
  }
  void TearDown() override {
    if (directory) directory->release();
    model.reset();
    ZTLiveModel::setDeviceDirectory(nullptr);
    r.reset();
    sdk.stop();
  }

  // Both workers done, and what they queued for the main thread run.
  bool settled() {
    return pelora::testing::wait_until(
        [&] {
          platform::drain_main_queue();
          return !model->liveStartThreadRunning() && !model->liveStopThreadRunning();
        },
        60s);
  }
  int recorderStreams() {
    const std::string status = r->rec.sim.control("status");
    const auto at = status.find("streams=");
    return at == std::string::npos ? -1 : std::stoi(status.substr(at + 8));
  }
  // Every stream the recorder serves is a playing window's, one each.
  void expectStreamsBelongToWindows(const char* when) {
    SCOPED_TRACE(when);
    ASSERT_TRUE(settled());
    int playing = 0;
    for (const auto& w : model->livingCellList().allObjects()) playing += w->cellStatus == 1;
    EXPECT_EQ(recorderStreams(), playing) << r->rec.sim.control("status");
    std::set<int32_t> handles;
    for (const auto& w : model->livingCellList().allObjects())
      if (w->cellStatus == 1) handles.insert(w->channelInfo()->previewInfoBean()->streamHandle.load());
    EXPECT_EQ(static_cast<int>(handles.size()), playing);
  }
  bool answeredUntil(const int& answers, int want) {
    return pelora::testing::wait_until(
        [&] {
          platform::drain_main_queue();
          return answers >= want;
        },
        60s);
  }

  sdktest::ToastWindow hud;  // the restart's loading indicator shows on it
  sdktest::DeviceSdk sdk;
  std::unique_ptr<sdktest::LoggedIn> r;
  std::shared_ptr<GatedDirectory> directory;
  std::shared_ptr<ZTLiveModel> model;
  ZTLiveCellRef selected;
};

TEST_P(LiveRestart, EveryStreamTheRecorderServesBelongsToAWindow) {
  int answers = 0;
  auto restart = [&] { model->restartLiveWithSuccess([&] { ++answers; }); };
  switch (GetParam()) {
    case Moment::StartRefusedBefore:
      // The window's start is refused and it leaves the start list; the
      // restart plays it again as a window of the page.
      ASSERT_EQ(r->rec.sim.control("refuse-nth 50300 " + std::to_string(kStartLiveType) + " 1"), "ok\n");
      model->startCurrentPageCell();
      ASSERT_TRUE(settled());
      ASSERT_NE(selected->channelInfo()->previewInfoBean()->lastErrorCode.load(), 0);
      restart();
      ASSERT_TRUE(answeredUntil(answers, 1));
      EXPECT_EQ(selected->channelInfo()->previewInfoBean()->lastErrorCode.load(), 0);
      EXPECT_TRUE(model->livingCellList().containsObject(selected));
      break;
    case Moment::WhileItsStartRuns:
      directory->holdNext("liveStartThread");
      model->startCurrentPageCell();
      ASSERT_TRUE(directory->waitHeld());
      restart();
      directory->release();
      ASSERT_TRUE(answeredUntil(answers, 1));
      EXPECT_TRUE(model->livingCellList().containsObject(selected));
      break;
    case Moment::WhileItsStopRuns:
      // The window leaves while the restart is asked for: it is not played again.
      model->startCurrentPageCell();
      ASSERT_TRUE(settled());
      directory->holdNext("liveStopThread");
      model->stopLiveWithArray({selected});
      ASSERT_TRUE(directory->waitHeld());
      restart();
      directory->release();
      ASSERT_TRUE(settled());
      EXPECT_FALSE(model->livingCellList().containsObject(selected));
      break;
    case Moment::TwiceWhilePlaying:
      model->startCurrentPageCell();
      ASSERT_TRUE(settled());
      restart();
      restart();
      ASSERT_TRUE(answeredUntil(answers, 2));
      EXPECT_TRUE(model->livingCellList().containsObject(selected));
      break;
  }
  expectStreamsBelongToWindows("after the restart");

  // The page stops: the recorder serves nothing any more.
  model->stopCurrentPageCell();
  expectStreamsBelongToWindows("after the stop");
  EXPECT_EQ(recorderStreams(), 0);
}

INSTANTIATE_TEST_SUITE_P(Moments, LiveRestart,
                         ::testing::Values(Moment::StartRefusedBefore, Moment::WhileItsStartRuns,
                                           Moment::WhileItsStopRuns, Moment::TwiceWhilePlaying),
                         [](const ::testing::TestParamInfo<Moment>& info) {
                           switch (info.param) {
                             case Moment::StartRefusedBefore: return std::string("StartRefusedBefore");
                             case Moment::WhileItsStartRuns: return std::string("WhileItsStartRuns");
                             case Moment::WhileItsStopRuns: return std::string("WhileItsStopRuns");
                             case Moment::TwiceWhilePlaying: return std::string("TwiceWhilePlaying");
                           }
                           return std::string();
                         });

}  // namespace
}  // namespace pelora::app

namespace pelora::app {
namespace {

// The page's windows are let go while the start of one of them is still
// talking to the recorder: once that start ends, the stream it opened is
// stopped (by a page stop as by the model's release, which then returns).
class LiveLetGo : public LiveRestart {
 protected:
  // The selected window's start is under way, held at its bridge call.
  void startHeld() {
    directory->holdNext("liveStartThread");
    model->startCurrentPageCell();
    ASSERT_TRUE(directory->waitHeld());
  }
  bool noStreamsLeft() {
    return pelora::testing::wait_until([&] { return recorderStreams() == 0; }, 60s);
  }
};

TEST_F(LiveLetGo, AStartUnderWayWhenThePageStopsOrTheModelGoesHasItsStreamStoppedAfterIt) {
  // The page stops: both workers settle with nothing left playing.
  ASSERT_NO_FATAL_FAILURE(startHeld());
  model->stopCurrentPageCell();
  directory->release();
  ASSERT_TRUE(settled()) << "a worker is still waiting for the other";
  EXPECT_TRUE(model->livingCellList().allObjects().empty());
  EXPECT_TRUE(noStreamsLeft()) << r->rec.sim.control("status");

  // The model goes: its release waits for the start, stops its stream and returns.
  ASSERT_NO_FATAL_FAILURE(startHeld());
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  std::thread letGo([&, last = std::move(model)]() mutable {
    last.reset();
    std::lock_guard<std::mutex> l(mu);
    released = true;
    cv.notify_all();
  });
  directory->release();
  std::unique_lock<std::mutex> l(mu);
  if (!cv.wait_for(l, 60s, [&] { return released; })) {
    // The release hangs for good: nothing after this can end cleanly.
    ADD_FAILURE() << "the model's release never returned";
    std::fflush(nullptr);
    std::_Exit(1);
  }
  l.unlock();
  letGo.join();
  EXPECT_TRUE(noStreamsLeft()) << r->rec.sim.control("status");
}

}  // namespace
}  // namespace pelora::app

namespace pelora::app {
namespace {

// The device's session ends under the windows (a network change logs every
// device out, and the library stops their streams with the logout): the
// windows no longer play, and the login that follows plays them again.
TEST_F(LiveLetGo, WindowsWhoseStreamsALogoutEndedPlayAgainAfterTheLogin) {
  model->startCurrentPageCell();
  expectStreamsBelongToWindows("playing");
  ASSERT_EQ(recorderStreams(), kChannels);

  // Off line as the device manager takes a device off line: logged out, then forgotten.
  ZTSDK::logout(r->device);
  r->device->userId = -1;
  ASSERT_TRUE(pelora::testing::wait_until([&] { return recorderStreams() == 0; }, 30s))
      << r->rec.sim.control("status");

  ZTSDK::localLogin(r->device);
  ASSERT_TRUE(r->ok());
  model->restartOfflineChannelWithDevice(r->device);
  expectStreamsBelongToWindows("after the login");
  EXPECT_EQ(recorderStreams(), kChannels) << "windows the logout stopped still count as playing";

  model->stopCurrentPageCell();
  expectStreamsBelongToWindows("after the stop");
  EXPECT_EQ(recorderStreams(), 0);
}

// Records nowhere: every file it is given opens and is finished as saved.
class NoFileRecorder final : public ZTCellRecorder {
 public:
  int32_t openMP4File(const std::string&, int32_t, int32_t, int32_t) override { return 1; }
  void writeMP4Data(const uint8_t*, uint32_t, int32_t, bool, int64_t) override {}
  void closeMP4File() override {}
  bool finishMP4File() override { return true; }
};

class LiveStreamEnd : public LiveLetGo {
 protected:
  LiveStreamEnd() { ZTLiveCellBean::setRecorderMaker([] { return std::make_unique<NoFileRecorder>(); }); }
  ~LiveStreamEnd() override { ZTLiveCellBean::setRecorderMaker(nullptr); }
};

// The media of a playing window's stream ends under it (the library tells
// its handle): the recording ends with it, and the window plays again, the
// ended stream stopped first. A handle no window plays changes nothing.
TEST_F(LiveStreamEnd, AWindowWhoseStreamEndedEndsItsRecordingAndPlaysAgain) {
  model->startCurrentPageCell();
  expectStreamsBelongToWindows("playing");
  ASSERT_TRUE(selected->startRecording());
  const auto preview = selected->channelInfo()->previewInfoBean();
  const int32_t ended = preview->streamHandle.load();
  const size_t starts = r->rec.sim.count(kStartLiveType);

  const auto recordings = model->liveStreamEnded(ended);
  ASSERT_EQ(recordings.size(), 1u);
  EXPECT_EQ(recordings[0].window, selected);
  EXPECT_TRUE(recordings[0].saved);
  EXPECT_FALSE(selected->isRecording);
  expectStreamsBelongToWindows("after the end");
  EXPECT_EQ(recorderStreams(), kChannels);
  EXPECT_EQ(r->rec.sim.count(kStartLiveType), starts + 1);
  EXPECT_NE(preview->streamHandle.load(), ended);
  EXPECT_EQ(preview->lastErrorCode.load(), 0);

  EXPECT_TRUE(model->liveStreamEnded(ended).empty());
  expectStreamsBelongToWindows("after an unknown handle");
  EXPECT_EQ(r->rec.sim.count(kStartLiveType), starts + 1);
  model->stopCurrentPageCell();
  expectStreamsBelongToWindows("after the stop");
  EXPECT_EQ(recorderStreams(), 0);
}

// A live page is let go on the main thread while its windows' stop is still
// inside the library's call to the recorder (unreachable, it would wait for
// the library's time-outs): the release returns at once, and the wait for
// the workers happens on the background queue, which stops the streams and
// joins the workers.
TEST_F(LiveLetGo, ReleasedOnTheMainThreadWhileAStopIsUnderWayTheModelWaitsElsewhere) {
  ASSERT_TRUE(platform::is_main_thread());
  platform::ScopedHeldGlobalQueue held;
  model->startCurrentPageCell();
  expectStreamsBelongToWindows("playing");
  directory->holdNext("liveStopThread");
  model->stopCurrentPageCell();
  ASSERT_TRUE(directory->waitHeld());

  // Should the release wait here, the stop is let go after a while so that
  // the test can tell it and end.
  std::mutex mu;
  std::condition_variable cv;
  bool returned = false, letGoByWatchdog = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> l(mu);
    if (!cv.wait_for(l, 10s, [&] { return returned; })) {
      letGoByWatchdog = true;
      l.unlock();
      directory->release();
    }
  });
  model.reset();
  {
    std::lock_guard<std::mutex> l(mu);
    returned = true;
  }
  cv.notify_all();
  watchdog.join();
  EXPECT_FALSE(letGoByWatchdog) << "the main thread waited for the stop under way";

  directory->release();
  // The release queued on the background queue runs here: it waits for the
  // stop, stops what is left and joins the workers.
  while (platform::run_global_queue() > 0) {
  }
  EXPECT_EQ(recorderStreams(), 0) << r->rec.sim.control("status");
}

}  // namespace
}  // namespace pelora::app

namespace pelora::app {
namespace {

// The recorder stops sending (paused, as a hung device or a pulled cable
// leaves a stream): the rate the window's line shows reads what arrived in
// the last second, nothing a second later, and the stream's rate again once
// the recorder sends again.
TEST(LiveStall, TheRateOfAStreamWhoseRecorderPausesReadsNothingUntilItsDataComesBack) {
  sdktest::DeviceSdk sdk;
  ASSERT_TRUE(sdk.start());
  sdktest::LoggedIn r({"--channels", "1"});
  ASSERT_TRUE(r.ok());
  ZTLiveModel::setDeviceDirectory(std::make_shared<livetest::OneDeviceDirectory>(r.device));
  auto model = ZTLiveModel::initWithScreenModel(1);
  const auto channel = sdktest::channelOf(*r.device, 1);
  model->bindLiveCellWithChannelInfo(channel, 0);
  model->startCurrentPageCell();
  ASSERT_TRUE(pelora::testing::wait_until([&] { return model->livingCellList().count() == 1; }, 30s));
  const int32_t handle = channel->previewInfoBean()->streamHandle.load();
  std::string text;
  auto kbps = [&] {
    text = ZTSDK::queryStreamDiagnosisWithDevice(handle);
    return std::strtod(text.c_str(), nullptr);
  };
  EXPECT_TRUE(pelora::testing::wait_until([&] { return kbps() > 0; }, 20s)) << text;

  const pid_t recorder = r.rec.sim.process().pid();
  ASSERT_EQ(::kill(recorder, SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{recorder};
  EXPECT_TRUE(pelora::testing::wait_until([&] { return kbps() == 0; }, 5s))
      << "the recorder sends nothing and the rate still reads " << text;
  EXPECT_EQ(text.rfind("0.0Kbps", 0), 0u) << text;

  ::kill(recorder, SIGCONT);
  EXPECT_TRUE(pelora::testing::wait_until([&] { return kbps() > 0; }, 20s)) << text;

  model->stopCurrentPageCell();
  EXPECT_TRUE(pelora::testing::wait_until(
      [&] { return !model->liveStartThreadRunning() && !model->liveStopThreadRunning(); }, 30s));
  model.reset();
  ZTLiveModel::setDeviceDirectory(nullptr);
}

}  // namespace
}  // namespace pelora::app
