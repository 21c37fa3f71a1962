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
//
// Then the layout buttons: --rounds times (default 5) 4 -> 16 -> 4, each
// timed from the button until every window of the new layout has drawn a
// picture handed to it after the switch (its GL surface drew after the
// handover), with the time the recorder took to have that many streams open;
// beside it ffmpeg opening the same encoding and decoding its first picture,
// twelve at once. Last, in the 16-grid, the main thread's frame time: the
// main thread's CPU from one page tick (the 30 Hz picture hand-over) to the
// next and the interval between ticks, for --drag-seconds (default 10) of
// steady playing and then as long of the X mouse dragging the first window
// back and forth over its row (dropped where it started, so put back).
//
// --sender-cores LIST runs the recorder's encoders on those cores only (taskset
// syntax), so that with the bench itself under "taskset -c" on the others the
// page is measured on cores the sixteen encoders do not share.
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <fstream>
#include <map>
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
#include "common/testing/child_guard.h"
#include "common/testing/test_support.h"
#include "devsdk/src/api/sdk_api.h"
#include "platform/media/gl/gl_surface.h"
#include "platform/runtime/app/application.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/runtime/paths/paths.h"
#include "platform/runtime/reach/reachability.h"
#include "platform/ui/view/application.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"
#include "bench/testing/usage.h"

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

// The longest the main loop took beyond a slice it was asked to run: how
// long one piece of main-thread work held it.
double g_longestTurn = 0;
void loopSlice(double s) {
  const double t0 = now();
  platform::run_loop_for(s);
  g_longestTurn = std::max(g_longestTurn, now() - t0 - s);
}

// Runs the page's loop for `s` seconds.
void runFor(double s) {
  const double end = now() + s;
  while (now() < end) loopSlice(0.01);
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

// Starts `n` copies of `argv` together and waits for all of them to end.
void runCopies(const std::vector<std::string>& argv, int n) {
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
}

// CPU of `n` copies of `argv` run together to their end, in per cent of one
// core per copy over the time they ran.
double peerCpu(const std::vector<std::string>& argv, int n) {
  rusage before{}, after{};
  getrusage(RUSAGE_CHILDREN, &before);
  const double t0 = now();
  runCopies(argv, n);
  const double s = now() - t0;
  getrusage(RUSAGE_CHILDREN, &after);
  return 100.0 * (cpuOf(after) - cpuOf(before)) / s / n;
}

// ---- layout switches and drags ----------------------------------------------

// What the page's picture hand-over tells the measures below (main thread).
struct Observer {
  ZTLiveViewController* page = nullptr;
  // First pictures: once the page shows this layout, each player view's GL
  // draw count when its first picture was handed to it.
  uint64_t awaitLayout = 0;
  std::map<const ui::View*, long> handed;
  // Page ticks: a hand-over to a window at or before the previous one's
  // place starts a new tick (a tick hands over in window order).
  bool sampling = false;
  std::map<const ui::View*, int> place;
  int lastPlace = INT_MAX;
  double tickWall = 0, tickCpu = 0;
  std::vector<double> frameCpuMs, frameGapMs;
};
Observer g_obs;

long glDraws(const ui::View* v) {
  auto* gl = dynamic_cast<const media::GlSurfaceView*>(v);
  return gl ? gl->draws() : -1;
}

// The player view of item k of the first page, or none.
ui::View* playerOf(const ZTLiveViewController& page, int k) {
  auto* cell = page.collectionView->cell_for_item(ui::IndexPath{0, k});
  return cell ? cell->view_with_tag(kLivePlayerViewTag) : nullptr;
}

void observeHandOver(const ui::View& v) {
  Observer& o = g_obs;
  if (o.awaitLayout != 0 && o.page->screenNumbersState == o.awaitLayout && !o.handed.count(&v))
    o.handed[&v] = glDraws(&v);
  if (!o.sampling) return;
  const auto it = o.place.find(&v);
  const int place = it == o.place.end() ? -1 : it->second;
  if (place <= o.lastPlace) {
    const double w = now(), c = threadCpu();
    if (o.tickWall > 0) {
      o.frameGapMs.push_back((w - o.tickWall) * 1000);
      o.frameCpuMs.push_back((c - o.tickCpu) * 1000);
    }
    o.tickWall = w;
    o.tickCpu = c;
  }
  o.lastPlace = place;
}

// The streams the recorder serves now (-1 no answer).
int recorderStreams(benchpeers::VmpRecorder& rec) {
  const std::string status = rec.sim.control("status");
  const size_t at = status.find("streams=");
  return at == std::string::npos ? -1 : atoi(status.c_str() + at + 8);
}

struct Switch {
  double applied = -1, streams = -1, drawn = -1;  // seconds after the button, -1 never
  std::vector<double> windows;                     // when each window drew, -1 not yet
  double longestTurn = 0;                          // the longest piece of main-thread work meanwhile
};

// Presses the layout button for `n` windows and waits (a minute at most)
// until every window has drawn a picture handed over after the switch and
// the recorder has n streams.
Switch switchLayout(ZTLiveViewController& page, benchpeers::VmpRecorder& rec, uint64_t n) {
  g_obs.handed.clear();
  g_obs.awaitLayout = n;
  Switch s;
  g_longestTurn = 0;
  const double t0 = now();
  if (n == 16) page.onScreen16ButtonClick();
  else if (n == 9) page.onScreen9ButtonClick();
  else page.onScreen4ButtonClick();
  double nextStatus = t0;
  while (now() < t0 + 60 && (s.drawn < 0 || s.streams < 0)) {
    loopSlice(0.002);
    const double t = now();
    if (s.applied < 0 && page.screenNumbersState == n) s.applied = t - t0;
    if (s.applied >= 0 && s.drawn < 0) {
      s.windows.resize(n, -1);
      bool all = true;
      for (int k = 0; k < static_cast<int>(n); ++k) {
        double& when = s.windows[static_cast<size_t>(k)];
        if (when >= 0) continue;
        const ui::View* v = playerOf(page, k);
        const auto it = v ? g_obs.handed.find(v) : g_obs.handed.end();
        if (it != g_obs.handed.end() && glDraws(v) > it->second)
          when = t - t0;
        else
          all = false;
      }
      if (all) s.drawn = t - t0;
    }
    if (s.streams < 0 && t >= nextStatus) {
      if (recorderStreams(rec) == static_cast<int>(n)) s.streams = t - t0;
      nextStatus = t + 0.01;
    }
  }
  g_obs.awaitLayout = 0;
  s.longestTurn = g_longestTurn;
  return s;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(std::lround(p * static_cast<double>(v.size() - 1))));
  return v[i];
}

struct Frames {
  double ticksPerSecond, cpuP50, cpuP95, cpuMax, gapP50, gapP95, gapMax, glDrawsPerSecond, mainBusy, longestTurn;
};

// Samples the page's ticks while `during` runs the loop.
Frames sampleFrames(ZTLiveViewController& page, int windows, const std::function<void()>& during) {
  Observer& o = g_obs;
  o.place.clear();
  std::vector<const ui::View*> views;
  for (int k = 0; k < windows; ++k)
    if (const ui::View* v = playerOf(page, k)) {
      o.place[v] = k;
      views.push_back(v);
    }
  const auto drawsNow = [&] {
    long sum = 0;
    for (auto* v : views) sum += std::max(0L, glDraws(v));
    return sum;
  };
  o.frameCpuMs.clear();
  o.frameGapMs.clear();
  o.tickWall = 0;
  o.lastPlace = INT_MAX;
  const long d0 = drawsNow();
  const double t0 = now(), m0 = threadCpu();
  g_longestTurn = 0;
  o.sampling = true;
  during();
  o.sampling = false;
  const double t1 = now(), m1 = threadCpu();
  return {static_cast<double>(o.frameGapMs.size()) / (t1 - t0),
          percentile(o.frameCpuMs, 0.5),
          percentile(o.frameCpuMs, 0.95),
          percentile(o.frameCpuMs, 1),
          percentile(o.frameGapMs, 0.5),
          percentile(o.frameGapMs, 0.95),
          percentile(o.frameGapMs, 1),
          static_cast<double>(drawsNow() - d0) / (t1 - t0),
          100.0 * (m1 - m0) / (t1 - t0),
          g_longestTurn * 1000};
}

// Runs xdotool with `args` while the page's loop goes on (it answers the
// mouse as it moves); its exit status. It is spawned, not forked: a fork of
// this process marks its hundreds of MiB of pictures and textures
// copy-on-write, and the main thread's next writes fault them back page by
// page, seconds of the very turns the drag is measured by.
int xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_init(&attr);
  // A group of its own, ended with the bench whatever ends it.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  const int err = posix_spawnp(&pid, argv[0], &files, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  if (err != 0) return 127;
  testing::guard_process_group(pid);
  int status = 0;
  pid_t r;
  while ((r = waitpid(pid, &status, WNOHANG)) == 0 || (r < 0 && errno == EINTR)) loopSlice(0.005);
  testing::release_process_group(pid);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Seconds for `n` copies of `argv` started together to have all ended.
double peerWall(const std::vector<std::string>& argv, int n) {
  const double t0 = now();
  runCopies(argv, n);
  return now() - t0;
}

// "a/b" of two figures with `decimals` places.
std::string pairOf(double a, double b, int decimals = 0) {
  char text[64];
  snprintf(text, sizeof text, "%.*f/%.*f", decimals, a, decimals, b);
  return text;
}
std::string tripleOf(double a, double b, double c) {
  char text[64];
  snprintf(text, sizeof text, "%.1f/%.1f/%.1f", a, b, c);
  return text;
}

void printSwitches(const char* name, const std::vector<Switch>& rounds) {
  std::vector<double> applied, streams, half, drawn, turn;
  int missed = 0;
  for (const auto& r : rounds) {
    applied.push_back(r.applied * 1000);
    turn.push_back(r.longestTurn * 1000);
    if (r.streams >= 0) streams.push_back(r.streams * 1000);
    std::vector<double> windows;
    for (double w : r.windows) windows.push_back(w < 0 ? 1e9 : w * 1000);
    half.push_back(percentile(windows, 0.5));
    if (r.drawn >= 0)
      drawn.push_back(r.drawn * 1000);
    else
      ++missed;
  }
  printf("%-8s %-14s %-14s %-14s %-18s %-14s", name, pairOf(percentile(applied, 0.5), percentile(applied, 1)).c_str(),
         pairOf(percentile(turn, 0.5), percentile(turn, 1)).c_str(),
         pairOf(percentile(streams, 0.5), percentile(streams, 1)).c_str(),
         pairOf(percentile(half, 0.5), percentile(half, 1)).c_str(),
         pairOf(percentile(drawn, 0.5), percentile(drawn, 1)).c_str());
  if (missed) printf(" (%d rounds without every picture in 60 s)", missed);
  printf("\n");
}

void printFrames(const char* name, const Frames& f) {
  printf("%-8s %-8.1f %-20s %-24s %-11.0f %-10.0f %.0f\n", name, f.ticksPerSecond,
         tripleOf(f.cpuP50, f.cpuP95, f.cpuMax).c_str(), tripleOf(f.gapP50, f.gapP95, f.gapMax).c_str(),
         f.glDrawsPerSecond, f.mainBusy, f.longestTurn);
}

}  // namespace

int main(int argc, char** argv) {
  pelora::bench::answer_help(argc, argv,
                             "[--seconds S (60)] [--rounds N (5)] [--drag-seconds S (10)] [--sender-cores LIST]",
                             "The live page in a window of the X display (run under xvfb-run) on the simulated "
                             "recorder's 720p25 channels: CPU and memory per channel in the 4- and 16-grid beside "
                             "ffmpeg and ffplay, the layout buttons' switch times, and the main thread's frame "
                             "time while a window is dragged.");
  double runSeconds = 60, dragSeconds = 10;
  int rounds = 5;
  std::string senderCores;
  for (int i = 1; i + 1 < argc; ++i) {
    if (!strcmp(argv[i], "--seconds")) runSeconds = atof(argv[++i]);
    else if (!strcmp(argv[i], "--rounds")) rounds = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--drag-seconds")) dragSeconds = atof(argv[++i]);
    else if (!strcmp(argv[i], "--sender-cores")) senderCores = argv[++i];
  }
  if (runSeconds <= 0) runSeconds = 60;
  if (rounds <= 0) rounds = 5;
  // Whole back-and-forth passes of two seconds.
  dragSeconds = std::max(2.0, 2 * std::round(dragSeconds / 2));

  testing::TempDir dir;
  platform::set_paths_root(dir.path());
  {
    std::ofstream config(dir.file("recorder.conf"));
    for (int i = 1; i <= kChannels; ++i) config << "channel 1280x720 25 Camera " << i << "\n";
  }
  // The recorder's senders encode with x264's fastest preset: the recorder
  // stands in for a device's hardware encoder, and sixteen encoders at the
  // default preset would starve the machine the page is measured on.
  const std::string sender = dir.file("sender");
  {
    std::ofstream script(sender);
    const std::string pin = senderCores.empty() ? "" : "taskset -c '" + senderCores + "' ";
    script << "#!/bin/bash\nexec " << pin << "ffmpeg \"${@:1:$#-1}\" -preset ultrafast \"${@:$#}\"\n";
  }
  chmod(sender.c_str(), 0755);
  benchpeers::VmpRecorder rec(PELORA_VMP_SIM, {"--config", dir.file("recorder.conf"), "--ffmpeg", sender});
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
  g_obs.page = page.get();
  page->frameSink = [draw = page->frameSink](ui::View& v, const uint8_t* data, int w, int h) {
    ++g_drawn;
    observeHandOver(v);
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

  // The layout buttons, from the 4-grid: 4 -> 16 -> 4, `rounds` times.
  switchLayout(*page, rec, 4);
  runFor(2);
  std::vector<Switch> up, down;
  for (int i = 0; i < rounds; ++i) {
    up.push_back(switchLayout(*page, rec, 16));
    runFor(1);
    down.push_back(switchLayout(*page, rec, 4));
    runFor(1);
  }
  printf("\nlayout switch, %d rounds, ms after the button, median/worst:\n", rounds);
  printf("%-8s %-14s %-14s %-14s %-18s %-14s\n", "switch", "layout shown", "longest turn", "streams open",
         "half the windows", "every window");
  printSwitches("4 -> 16", up);
  printSwitches("16 -> 4", down);

  // The main thread's frames in the 16-grid: steady, then during a drag of
  // the first window back and forth over its row with the X mouse.
  switchLayout(*page, rec, 16);
  runFor(3);
  const Frames steady = sampleFrames(*page, 16, [&] { runFor(dragSeconds); });
  Frames drag{};
  bool dragged = false, putBack = false;
  if (testing::have_program("xdotool")) {
    auto* first = page->collectionView->cell_for_item(ui::IndexPath{0, 0});
    auto* next = page->collectionView->cell_for_item(ui::IndexPath{0, 12});
    const ui::Rect from = first->superview()->convert_rect_to(first->frame(), nullptr);
    const ui::Rect to = next->superview()->convert_rect_to(next->frame(), nullptr);
    const ui::Rect win = window->frame();
    const auto channel0 = page->liveModel()->getLiveCellList()[0]->channelInfo();
    const int x0 = static_cast<int>(win.x() + from.mid_x()), y0 = static_cast<int>(win.y() + from.mid_y() - 6);
    const double span = to.mid_x() - from.mid_x();
    xdotool({"mousemove", "--sync", std::to_string(x0), std::to_string(y0), "mousedown", "1"});
    for (double end = now() + 20; now() < end && !page->isDragging();) platform::run_loop_for(0.01);
    dragged = page->isDragging();
    if (dragged) {
      runFor(0.3);  // the lift's 0.2 s animation
      // Sixty moves a second, over to the row's last window and back every two seconds.
      std::vector<std::string> path;
      const int steps = static_cast<int>(dragSeconds * 60);
      for (int i = 1; i <= steps; ++i) {
        const double phase = 2 * M_PI * (i / 60.0) / 2.0;
        const int x = x0 + static_cast<int>(std::lround(span * (1 - std::cos(phase)) / 2));
        path.insert(path.end(), {"mousemove", std::to_string(x), std::to_string(y0), "sleep", "0.016"});
      }
      drag = sampleFrames(*page, 16, [&] { xdotool(path); });
    }
    xdotool({"mousemove", "--sync", std::to_string(x0), std::to_string(y0), "mouseup", "1"});
    for (double end = now() + 5; now() < end && page->isDragging();) platform::run_loop_for(0.01);
    runFor(0.5);
    putBack = !page->isDragging() && page->liveModel()->getLiveCellList()[0]->channelInfo() == channel0;
  }
  printf("\nmain thread in the 16-grid over %.0f s, per page tick (30 Hz picture hand-over):\n", dragSeconds);
  printf("%-8s %-8s %-20s %-24s %-11s %-10s %s\n", "state", "ticks/s", "CPU ms p50/p95/max", "tick gap ms p50/p95/max",
         "GL draws/s", "main busy%", "longest turn ms");
  printFrames("steady", steady);
  if (dragged)
    printFrames("drag", drag);
  else
    printf("drag     (no drag: %s)\n", testing::have_program("xdotool") ? "the long press did not lift the window"
                                                                         : "xdotool missing");
  if (dragged) printf("the dropped window was %s\n", putBack ? "put back" : "NOT put back");

  ui::set_root_view_controller(*window, nullptr);
  page.reset();
  ZTSDK::logout(device);

  // The peers, on a file of the same stream: the recorder's encoding of its test picture.
  const std::string sample = dir.file("sample.mp4");
  testing::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25", "-t", "10",
                "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-bf", "0", "-g", "50", sample});
  // Opening the same encoding and decoding its first picture: one, and twelve
  // at once (the windows a 4 -> 16 switch opens), best of three.
  for (int n : {1, 12}) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i)
      best = std::min(best, peerWall({"ffmpeg", "-nostdin", "-v", "error", "-i", sample, "-frames:v", "1", "-f",
                                      "null", "-"},
                                     n));
    printf("ffmpeg first picture, %2d at once: %.0f ms\n", n, best * 1000);
  }
  const std::string t = std::to_string(static_cast<int>(runSeconds));
  for (int n : {4, 16}) {
    const double cpu = peerCpu({"ffmpeg", "-nostdin", "-v", "error", "-re", "-stream_loop", "-1", "-i", sample, "-t",
                                t, "-f", "null", "-"},
                               n);
    printf("ffmpeg decoding %2d at once: %.1f %%/channel\n", n, cpu);
  }
  if (testing::have_program("ffplay")) {
    // The 10 s file played over as many times as fill the run: ffplay's -t
    // bounds each play, so an endless loop would never exit.
    const std::string plays = std::to_string(std::max(1L, std::lround(runSeconds / 10)));
    const double cpu =
        peerCpu({"ffplay", "-v", "error", "-an", "-loop", plays, "-autoexit", "-x", "160", "-y", "120", sample}, 1);
    printf("ffplay showing one: %.1f %%\n", cpu);
  }
  SDK_Cleanup();
  return 0;
}
