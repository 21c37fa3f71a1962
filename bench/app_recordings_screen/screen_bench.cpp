// Figures side by side, one line each.
//
// The playback screen in a real window (a private Xvfb, Mesa's software
// OpenGL) plays a 720p25 recording that the simulated recorder serves from a
// file, at 1X and at 16X: the process's CPU share of one core over 10 s and
// the main thread's part of it, beside ffplay showing the same file (16X:
// its pictures' times divided by 16) under the same X server. Then the
// search of a day of 450 recordings on another channel, which runs on the
// main thread: how long it holds it, and how much of that is the device
// library's search alone.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/foundation/helpers/klor_helpers.h"
#include "app/foundation/public_util/zt_public_util.h"
#include "app/foundation/sdk/zt_sdk.h"
#include "app/playback/screen/zt_record_time_rules.h"
#include "app/playback/screen/zt_recordings_view_controller.h"
#include "bench/testing/playback_recording.h"
#include "common/port_range.h"
#include "devsdk/src/api/sdk_api.h"
#include "common/testing/test_support.h"
#include "platform/media/testing/xvfb.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/runtime/paths/paths.h"
#include "platform/runtime/reach/reachability.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"
#include "bench/testing/usage.h"

using namespace pelora;
using namespace pelora::app;
namespace fs = std::filesystem;

namespace {

// The recording on channel 1 lasts 20 minutes from 9:00 of the day, which leaves room for the
// start at 60 s and the 10 s windows that follow it.
constexpr int kFileSeconds = 1200;
// This is the length of each measuring window in wall seconds. measureFfplay also scales ffplay's
// -t by it, so at 16X that is 160 s of media.
constexpr double kMeasureSeconds = 10;

// Folds user and system time, seconds and microseconds, into seconds. With RUSAGE_SELF it covers
// every thread of this process; with RUSAGE_CHILDREN it covers only child processes that have
// ended and been waited for.
double cpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
// Counts only the calling thread. measureScreen runs on the main thread, so this gives the main
// thread's part of the process total.
double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}
// Only differences of this value mean anything, because the steady clock's epoch is unspecified.
double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Both fields are fractions of one core, where 1.0 is a whole core. cpu can go above 1 when
// several threads work at once.
struct Share {
  double cpu, mainThread;
};

// The process over kMeasureSeconds of the main loop.
Share measureScreen() {
  // The three readings are taken together. run_loop_for then pumps the main loop on this thread,
  // so the screen's drawing lands in both the process total and the thread total.
  const double w0 = wallSeconds(), c0 = cpuSeconds(RUSAGE_SELF), m0 = threadCpuSeconds();
  platform::run_loop_for(kMeasureSeconds);
  // Both figures divide by the measured wall time rather than kMeasureSeconds, so an overrun of
  // the loop does not inflate them.
  const double wall = wallSeconds() - w0;
  return {(cpuSeconds(RUSAGE_SELF) - c0) / wall, (threadCpuSeconds() - m0) / wall};
}

// ffplay showing the file for kMeasureSeconds of wall time.
double measureFfplay(const std::string& file, bool fast) {
  // -t limits media time, not wall time. With -t 160 and pictures' times divided by 16, ffplay
  // shows about 10 s of wall time, like the 1X run.
  std::vector<std::string> argv = {"ffplay", "-hide_banner", "-loglevel", "error", "-autoexit", "-an",
                                   "-t", std::to_string(int(kMeasureSeconds * (fast ? 16 : 1)))};
  if (fast) argv.insert(argv.end(), {"-vf", "setpts=PTS/16"});
  argv.push_back(file);
  const double w0 = wallSeconds(), c0 = cpuSeconds(RUSAGE_CHILDREN);
  pelora::testing::run(argv, nullptr);
  // Only child CPU counts here, so the cost of this process waiting is left out.
  return (cpuSeconds(RUSAGE_CHILDREN) - c0) / (wallSeconds() - w0);
}

// For an even count this takes the upper of the two middle values; an empty list gives 0. With
// five runs it takes index 2 after sorting.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  pelora::bench::answer_help(argc, argv, "(no options)",
                             "The playback screen in a private Xvfb at 1X and 16X: CPU over 10 s and the main "
                             "thread's share, beside ffplay on the same file.");
  // The screen's window needs this X server, so the run stops with 1 when it did not start.
  static media::testing::Xvfb xvfb;
  if (!xvfb.ok()) return 1;
  pelora::testing::TempDir root;
  platform::set_paths_root(root.path());
  fs::create_directories(KLORFileUtil::documentsPath() + "/Save");
  const std::string file = pelora::benchpeers::recording720p25("screen_bench_720p25.mp4", kFileSeconds);
  ui::Screen::configure({320, 568}, 2);
  platform::Reachability::set_fake_status(platform::kReachableViaWiFi);
  ui::Driver driver{ui::Driver::ClockMode::Process};

  pelora::set_port_range("devsdk.live", {pelora::testing::free_port_pair(), 64});
  if (ZTSDK::init() != 0) return 1;
  pelora::benchpeers::VmpRecorder rec(PELORA_VMP_SIM, {"--channels", "2"});
  if (!rec.ok) return 1;
  // This is midnight of a fixed day through the app's own time conversion; the recording starts at
  // 9:00 of that day.
  const int32_t day = ZTPublicUtil::getTimestampWithTimeStruct(tagSYRVEXTime{2023, 11, 15, 0, 0, 0});
  const int32_t begin = day + 9 * 3600;
  rec.sim.control("spans 1 " + std::to_string(begin) + "-" + std::to_string(begin + kFileSeconds - 1));
  rec.sim.control("media file " + file + " " + std::to_string(kFileSeconds));
  // These are the 450 recordings on channel 2 that the timed search at the end finds.
  rec.sim.control("recordings 450 2");
  const auto device = pelora::benchpeers::loggedInRecorder(rec);
  if (!device) return 1;
  // Every device id resolves to the one logged-in recorder, both for the model and for the page's
  // device directory.
  const auto lookup = [device](const std::string&) { return device; };
  ZTRecordModel::setDeviceLookup(lookup);
  ZTRecordingsViewController::setDeviceDirectory({lookup, [](const ZTChannelInfoRef&) {}});
  // Builds a bean for the given channel index of the logged-in recorder, with the recording stream
  // type and DVR type both set to 1.
  const auto channelOf = [&](int index) {
    auto c = std::make_shared<ZTChannelInfoBean>();
    c->setDeviceId(device->deviceId());
    c->channelDetailInfo()->channelIndex = index;
    c->channelDetailInfo()->DVRType = 1;
    c->previewInfoBean()->recordingStreamType = 1;
    return c;
  };

  auto window = std::make_shared<ui::Window>();
  window->make_key_and_visible();
  auto page = std::make_shared<ZTRecordingsViewController>();
  auto nav = std::make_shared<ZTBaseNavigationController>(page, "RecordingsNavigationController");
  ui::set_root_view_controller(*window, nav);
  // Advances the driver by 100 before a blank controller covers the page. The start-playback
  // notification is posted while it is covered, and the pop then brings the page back.
  driver.advance(100);
  nav->push(std::make_shared<ui::ViewController>(), false);
  platform::NotificationCenter::default_center().post(
      kNotificationStartPlayback, {},
      {{kStartPlaybackBeanKey, std::any(channelOf(1))},
       {kStartPlaybackTimeKey, std::any(ZTRecordTimeRules::dateString(begin + 60))}});
  nav->pop(false);
  // Pumps the loop in 50 ms steps for up to 60 s until more than 25 frames are uploaded, about one
  // second of 25 fps video, so measuring starts with playback running.
  if (!pelora::testing::wait_until(
          [&] {
            platform::run_loop_for(0.05);
            return page->playerView->framesUploaded() > 25;
          },
          std::chrono::seconds(60)))
    return 1;

  std::printf("720p25 recording in the screen's window (Xvfb, software OpenGL), %.0f s each\n", kMeasureSeconds);
  const Share one = measureScreen();
  const double ffOne = measureFfplay(file, false);
  page->currentSpeed = ZTPlaybackSpeedSixteenTimes;
  page->setSpeed();
  // Two seconds of loop let the speed change take hold before the 16X window is measured.
  platform::run_loop_for(2);
  const Share sixteen = measureScreen();
  const double ffSixteen = measureFfplay(file, true);
  std::printf("%-8s app CPU %5.1f %% of a core, main thread %5.1f %% (%4.1f %% of the app)   ffplay %5.1f %%\n", "1X",
              one.cpu * 100, one.mainThread * 100, one.cpu > 0 ? one.mainThread / one.cpu * 100 : 0, ffOne * 100);
  std::printf("%-8s app CPU %5.1f %% of a core, main thread %5.1f %% (%4.1f %% of the app)   ffplay %5.1f %%\n", "16X",
              sixteen.cpu * 100, sixteen.mainThread * 100,
              sixteen.cpu > 0 ? sixteen.mainThread / sixteen.cpu * 100 : 0, ffSixteen * 100);

  // The search of a day of 450 recordings, as the screen runs it on the main
  // thread (device search, merge, spans), beside the device search alone.
  const auto other = channelOf(2);
  page->channelInfoBean = other;
  const tagSYRVEXTime from = ZTPublicUtil::getTimeStructWithTimestamp(day);
  const tagSYRVEXTime to = ZTPublicUtil::getTimeStructWithTimestamp(day + 86399);
  std::vector<double> screenMs, sdkMs;
  size_t found = 0;
  for (int i = 0; i < 5; ++i) {
    // Both lists are emptied on each run, so every query fills empty lists and the five timings
    // compare like with like.
    page->videoRecordList.clear();
    page->timeLineView->videoRecordList().clear();
    auto t0 = std::chrono::steady_clock::now();
    // The screen's search is timed as one call on this thread. The callback only keeps the count
    // of found recordings for the printout.
    page->queryVideoRecord(from, to, day + 43200, false, [&](const std::vector<ZTFindData>& list) { found = list.size(); });
    screenMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    t0 = std::chrono::steady_clock::now();
    // Runs the same channel and day through the page's model alone, which is the device-search
    // part of the figure above.
    page->recoreModel()->getRecordListWithChannelInfoBean(other, device, from, to);
    sdkMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::printf("search of a day of %zu recordings: main thread held %8.1f ms   of which the device search %8.1f ms\n",
              found, median(screenMs), median(sdkMs));

  // Teardown goes from the page out to the SDK: drop the channel and the controllers, then clear
  // the model, log out and clean up the SDK.
  page->channelInfoBean = nullptr;
  ui::set_root_view_controller(*window, nullptr);
  nav.reset();
  page.reset();
  ZTRecordModel::clearCurrentModel();
  ZTSDK::logout(device);
  SDK_Cleanup();
  return 0;
}
