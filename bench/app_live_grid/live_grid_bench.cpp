// What showing live video costs the app: the live page in a window of the X
// display (run it under xvfb-run without one; LIBGL_ALWAYS_SOFTWARE=1 there
// draws with the CPU as a machine without a GPU does) on the simulated
// recorder's 720p25 channels, in the 4-grid and then the 16-grid (set the
// way the page's layout button does), each for --seconds (default 60) after a short warm-up.
//
// For each grid it prints the process's CPU per displayed channel, the main
// thread's share of it and the resident memory at the start and the end of
// the run (run with --seconds 600 for the memory over 10 minutes); beside it
// the same stream decoded by ffmpeg ("ffmpeg -re ... -f null -", one per
// channel, CPU per channel) and shown by ffplay (one, when there is a
// display). CPU is in per cent of one core.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/foundation/sdk/zt_sdk.h"
#include "app/live/media/zt_live_media_callbacks.h"
#include "app/live/model/testing/zt_one_device_directory.h"
#include "app/live/model/zt_live_model.h"
#include "app/live/page/zt_live_view_controller.h"
#include "bench/testing/vmp_recorder.h"
#include "common/port_range.h"
#include "common/testing/test_support.h"
#include "devsdk/src/api/sdk_api.h"
#include "platform/runtime/app/application.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/runtime/paths/paths.h"
#include "platform/runtime/reach/reachability.h"
#include "platform/ui/view/application.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace {

using namespace pelora;
using namespace pelora::app;

constexpr int kChannels = 16;

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }
double cpuOf(const rusage& r) { return seconds(r.ru_utime) + seconds(r.ru_stime); }
double threadCpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}
double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
// Resident memory in MiB.
double rssMiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// Runs the page's loop for `s` seconds.
void runFor(double s) {
  const double end = now() + s;
  while (now() < end) platform::run_loop_for(0.01);
}

struct Figures {
  double cpuPerChannel, mainShare, rssStart, rssEnd, picturesPerWindow;
};

// Pictures the page drew (counted on the main thread).
long g_drawn = 0;

Figures measure(int channels, double s) {
  rusage r0{}, r1{};
  const long drawn0 = g_drawn;
  const double rss0 = rssMiB();
  getrusage(RUSAGE_SELF, &r0);
  const double m0 = threadCpu(), t0 = now();
  runFor(s);
  getrusage(RUSAGE_SELF, &r1);
  const double m1 = threadCpu(), t1 = now();
  const double cpu = cpuOf(r1) - cpuOf(r0);
  return {100.0 * cpu / (t1 - t0) / channels, cpu > 0 ? 100.0 * (m1 - m0) / cpu : 0, rss0, rssMiB(),
          static_cast<double>(g_drawn - drawn0) / (t1 - t0) / channels};
}

// CPU of `n` copies of `argv` run together to their end, in per cent of one
// core per copy over `s` seconds.
double peerCpu(const std::vector<std::string>& argv, int n, double s) {
  rusage before{}, after{};
  getrusage(RUSAGE_CHILDREN, &before);
  std::vector<pid_t> pids;
  for (int i = 0; i < n; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);
  getrusage(RUSAGE_CHILDREN, &after);
  return 100.0 * (cpuOf(after) - cpuOf(before)) / s / n;
}

}  // namespace

int main(int argc, char** argv) {
  double runSeconds = 60;
  for (int i = 1; i + 1 < argc; ++i)
    if (!strcmp(argv[i], "--seconds")) runSeconds = atof(argv[++i]);
  if (runSeconds <= 0) runSeconds = 60;

  testing::TempDir dir;
  platform::set_paths_root(dir.path());
  {
    std::ofstream config(dir.file("recorder.conf"));
    for (int i = 1; i <= kChannels; ++i) config << "channel 1280x720 25 Camera " << i << "\n";
  }
  benchpeers::VmpRecorder rec(PELORA_VMP_SIM, {"--config", dir.file("recorder.conf")});
  set_port_range("devsdk.live", {testing::free_port_pair(), 64});
  if (!rec.ok || ZTSDK::init() != 0) {
    fprintf(stderr, "no recorder or no device library\n");
    return 1;
  }
  auto record = std::make_shared<ZTLocalDeviceInfoBean>();
  record->rowid = 1;
  record->ip = "127.0.0.1";
  record->port = rec.web->port();
  record->deviceUserName = "admin";
  record->password = "admin";
  auto device = std::make_shared<ZTDeviceInfoBean>();
  device->setLocalDeviceInfo(record);
  ZTSDK::localLogin(device);
  if (device->userId.load() < 0) {
    fprintf(stderr, "no login\n");
    return 1;
  }
  std::vector<ZTChannelInfoRef> channels;
  for (int i = 1; i <= kChannels; ++i) {
    auto c = std::make_shared<ZTChannelInfoBean>();
    c->setDeviceId(device->deviceId());
    c->channelDetailInfo()->channelIndex = i;
    c->channelDetailInfo()->setChannelName("Camera " + std::to_string(i));
    c->previewInfoBean()->liveStreamType = 1;
    channels.push_back(c);
  }
  ZTLiveModel::setDeviceDirectory(std::make_shared<livetest::OneDeviceDirectory>(device));
  installLiveMediaCallBacks();
  platform::Reachability::set_fake_status(platform::kReachableViaWiFi);

  if (!getenv("DISPLAY")) {
    fprintf(stderr, "the live windows draw with GL: run under an X display (xvfb-run -a %s)\n", argv[0]);
    return 2;
  }
  ui::Application qt(argc, argv);
  ui::Screen::configure({320, 568}, 1);
  platform::ApplicationDelegate delegate;
  platform::Application app(&delegate);
  auto window = std::make_shared<ui::Window>();
  window->make_key_and_visible();
  auto page = std::make_shared<ZTLiveViewController>();
  page->initialList = channels;
  page->view();
  page->frameSink = [draw = page->frameSink](ui::View& v, const uint8_t* data, int w, int h) {
    ++g_drawn;
    draw(v, data, w, h);
  };
  ui::set_root_view_controller(*window, page);

  printf("live page on %d channels of 1280x720 at 25 fps, display %s, %.0f s per grid\n", kChannels,
         getenv("DISPLAY"), runSeconds);
  printf("%-6s %-8s %-15s %-15s %-14s %-18s\n", "grid", "playing", "pictures/s/win", "CPU %/channel", "main thread %",
         "RSS MiB start/end");
  for (int grid : {4, 16}) {
    if (grid == 16) {
      // As the page's 16 button does.
      page->screenButtonClickOfCommonWithScreenNumberState(16);
      runFor(0.5);
    }
    // The streams start and settle: a second's pictures in every window, a minute at most.
    const long before = g_drawn;
    for (double end = now() + 60; now() < end && g_drawn - before < grid * 25;) runFor(0.1);
    runFor(2);
    const size_t playing = page->liveModel()->livingCellList().count();
    const Figures f = measure(grid, runSeconds);
    printf("%-6d %-8zu %-15.1f %-15.1f %-14.1f %.0f/%.0f\n", grid, playing, f.picturesPerWindow, f.cpuPerChannel,
           f.mainShare, f.rssStart, f.rssEnd);
  }
  ui::set_root_view_controller(*window, nullptr);
  page.reset();
  ZTSDK::logout(device);

  // The peers, on a file of the same stream: the recorder's encoding of its test picture.
  const std::string sample = dir.file("sample.mp4");
  testing::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25", "-t", "10",
                "-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "0", "-g", "50", sample});
  const std::string t = std::to_string(static_cast<int>(runSeconds));
  for (int n : {4, 16}) {
    const double cpu = peerCpu({"ffmpeg", "-nostdin", "-v", "error", "-re", "-stream_loop", "-1", "-i", sample, "-t",
                                t, "-f", "null", "-"},
                               n, runSeconds);
    printf("ffmpeg decoding %2d at once: %.1f %%/channel\n", n, cpu);
  }
  if (testing::have_program("ffplay")) {
    const double cpu = peerCpu(
        {"ffplay", "-v", "error", "-an", "-loop", "0", "-t", t, "-autoexit", "-x", "160", "-y", "120", sample},
        1, runSeconds);
    printf("ffplay showing one: %.1f %%\n", cpu);
  }
  SDK_Cleanup();
  return 0;
}
