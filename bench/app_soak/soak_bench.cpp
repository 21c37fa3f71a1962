// The app held under load for a long time: the program `pelora` itself in a
// window of the X display (run it under xvfb-run without one), on a device
// the user added: the simulated recorder with sixteen channels (four each of
// 1280x720 at 25, 640x360 at 25, 640x360 at 15 and 352x288 at 10 pictures a
// second, channel 1 with G.711 sound beside its video, its sound switched
// on in the app), driven with the X pointer as a user would:
//   1. the 16-grid for --live16 minutes (default 60),
//   2. the 4-grid for --live4 minutes (default 10),
//   3. the side menu switched --switches times (default 200) between
//      playback, files and live, in that order;
// then the files page until the recorder serves no stream, and the app
// quits as at a session's end (SIGTERM).
//
// Every minute one line: the app's resident memory, threads, open
// descriptors and CPU (per cent of one core over the minute), the video
// windows shown with the pictures each drew per second (least, median and
// most of the windows, from the app's --draw-stats lines) and the longest
// any window went without a picture, and the streams the recorder serves.
// After each switch the threads and descriptors must come back, within
// 20 s, to what they were at the first visit of the same page; the threads
// left over are named.
//
// It holds when the memory after the first --settle minutes (default 5)
// grows by less than 5 %, the threads and descriptors come back after every
// switch, no window goes more than 1 s without a picture while it plays
// (a window plays from its first picture after a click until the next
// click; the 5 s after each click are excepted too, as windows start and
// stop then; a window without a picture 30 s after a click stalled), and
// the recorder serves no stream once the app is on the files page and no
// session once it has quit. The last line is the verdict: "soak: holds" or
// "soak: FAILS (...)".
//
// A short try: --live16 3 --live4 1 --switches 20 --settle 1.
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/foundation/database/zt_local_device_info.h"
#include "app/foundation/startup/zt_app_delegate.h"
#include "bench/testing/vmp_recorder.h"
#include "common/testing/test_support.h"
#include "platform/runtime/data/value.h"
#include "platform/runtime/settings/settings.h"
#include "bench/testing/usage.h"

namespace {

using namespace pelora;

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
void pause(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

// ---- the app's process, read from /proc ---------------------------------------

struct ProcSample {
  double rssMiB = 0;
  int threads = 0;
  int fds = 0;
  double cpuSeconds = 0;
};

// How many of the process's threads carry each name (/proc/<pid>/task/*/comm).
std::map<std::string, int> threadNames(pid_t pid) {
  std::map<std::string, int> names;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* d = opendir(tasks.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream comm(tasks + "/" + e->d_name + "/comm");
      std::string name;
      if (std::getline(comm, name)) ++names[name];
    }
    closedir(d);
  }
  return names;
}

// The names of `now` beyond those of `before`, with how many more, e.g. "audio output +1".
std::string extraThreads(const std::map<std::string, int>& before, const std::map<std::string, int>& now) {
  std::string text;
  for (const auto& [name, n] : now) {
    const auto it = before.find(name);
    const int more = n - (it == before.end() ? 0 : it->second);
    if (more > 0) text += (text.empty() ? "" : ", ") + ("\"" + name + "\" +") + std::to_string(more);
  }
  return text.empty() ? "none by name" : text;
}

ProcSample sampleProc(pid_t pid) {
  ProcSample s;
  const std::string base = "/proc/" + std::to_string(pid);
  std::ifstream status(base + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) s.rssMiB = std::stod(line.substr(6)) / 1024.0;
    if (line.rfind("Threads:", 0) == 0) s.threads = std::stoi(line.substr(8));
  }
  if (DIR* d = opendir((base + "/fd").c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++s.fds;
    closedir(d);
  }
  std::ifstream stat(base + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = all.rfind(')');
  if (close != std::string::npos) {
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    std::vector<std::string> f;
    while (rest >> field) f.push_back(field);
    // After the name: state is field 3 of the file, utime 14, stime 15.
    if (f.size() > 12) s.cpuSeconds = (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  return s;
}

// ---- the run ---------------------------------------------------------------

struct Options {
  double live16 = 60, live4 = 10, settle = 5;
  int switches = 200;
};

// One "draws" line of the app: per window shown, pictures per second and the
// longest gap in ms (-1: no picture yet).
struct DrawLine {
  std::vector<double> rates, gaps;
};
bool parseDrawLine(const std::string& line, DrawLine& out) {
  if (line.rfind("draws ", 0) != 0) return false;
  std::istringstream in(line.substr(6));
  long t = 0;
  size_t n = 0;
  if (!(in >> t >> n)) return false;
  std::string cell;
  while (in >> cell) {
    const size_t slash = cell.find('/');
    if (slash == std::string::npos) return false;
    out.rates.push_back(atof(cell.c_str()));
    out.gaps.push_back(atof(cell.c_str() + slash + 1));
  }
  return out.rates.size() == n;
}

double median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Where things are on the app's 320 x 568 window at the screen's origin.
constexpr int kLayoutRowY = 463, kLayout4X = 32, kLayout16X = 160;
constexpr int kToolBarY = 533, kSoundX = 288;
// The side menu's entries (centres) and where the page each opens has its
// menu button, and the video windows it shows (the live page its 4-grid).
struct Entry {
  const char* name;
  int x, y;
  int menuX, menuY;
  int windows;
};
constexpr Entry kPlayback{"playback", 100, 182, 22, 42, 1}, kFiles{"files", 100, 282, 22, 42, 0},
    kLive{"live", 100, 132, 22, 42, 4};

class Soak {
 public:
  Soak(const Options& o, benchpeers::VmpRecorder& rec, testing::Process& app, std::string log)
      : o_(o), rec_(rec), app_(app), log_(std::move(log)) {}

  // Clicks at (x, y) and notes the time: the windows' gaps right after are not stalls.
  void click(int x, int y) {
    testing::run({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
    acted();
  }

  void start(const char* phase) {
    phase_ = phase;
    if (start_ == 0) {
      minutePhase_ = phase;
      start_ = now();
      minuteStart_ = start_;
      cpuAtMinute_ = sampleProc(app_.pid()).cpuSeconds;
      printf("%-4s %-8s %-8s %-8s %-6s %-7s %-8s %-22s %-12s %s\n", "min", "phase", "RSS MiB", "threads", "fds",
             "CPU %", "windows", "pictures/s min/med/max", "longest gap", "streams");
      fflush(stdout);
    }
  }

  // Keeps reading for `s` seconds.
  void runFor(double s) {
    const double end = now() + s;
    while (now() < end && app_.running()) {
      tick();
      pause(0.1);
    }
  }

  // Reads the app's new lines and closes a minute when one has passed.
  void tick() {
    readLines();
    if (start_ > 0 && now() >= minuteStart_ + 60) closeMinute();
  }

  // The last draws line's windows (those with a picture), -1 before any.
  int drawingWindows() const { return drawing_; }
  int shownWindows() const { return shown_; }

  ProcSample proc() { return sampleProc(app_.pid()); }

  int recorderStreams() {
    const std::string status = rec_.sim.control("status");
    const size_t at = status.find("streams=");
    return at == std::string::npos ? -1 : atoi(status.c_str() + at + 8);
  }

  // The switch phase: after each, the threads and descriptors back to the
  // first visit's within 20 s.
  void switchPages() {
    // The entries themselves, not copies: the page last opened is kept by address.
    const Entry* const order[] = {&kPlayback, &kFiles, &kLive};
    std::map<std::string, ProcSample> level;
    std::map<std::string, std::map<std::string, int>> levelNames;
    for (int i = 0; i < o_.switches && app_.running(); ++i) {
      const Entry& to = *order[i % 3];
      if (!openPage(to)) continue;
      runFor(2);
      auto it = level.find(to.name);
      if (it == level.end()) {
        // The first visit sets the level: the least over 5 s, with the
        // threads' names at the least.
        ProcSample least = proc();
        auto names = threadNames(app_.pid());
        for (int k = 0; k < 10; ++k) {
          runFor(0.5);
          const ProcSample p = proc();
          if (p.threads < least.threads) names = threadNames(app_.pid());
          least.threads = std::min(least.threads, p.threads);
          least.fds = std::min(least.fds, p.fds);
        }
        level[to.name] = least;
        levelNames[to.name] = names;
        printf("     level on %-8s threads %d, descriptors %d\n", to.name, least.threads, least.fds);
        fflush(stdout);
        continue;
      }
      const double t0 = now();
      ProcSample p = proc();
      while (now() < t0 + 20 && (p.threads > it->second.threads || p.fds > it->second.fds)) {
        runFor(0.2);
        p = proc();
      }
      if (p.threads > it->second.threads || p.fds > it->second.fds) {
        ++notBack_;
        printf("     switch %d to %s: threads %d (level %d; %s), descriptors %d (level %d) after 20 s\n", i + 1,
               to.name, p.threads, it->second.threads, extraThreads(levelNames[to.name], threadNames(app_.pid())).c_str(),
               p.fds, it->second.fds);
        fflush(stdout);
      }
      backWait_ = std::max(backWait_, now() - t0);
    }
  }

  // Opens a page from the side menu and waits (a minute at most) until it
  // shows its windows; false when it never did.
  bool openPage(const Entry& to) {
    click(page_->menuX, page_->menuY);
    runFor(0.6);  // the menu slides in
    click(to.x, to.y);
    page_ = &to;
    ++switchesDone_;
    const double t0 = now();
    while (now() < t0 + 60 && app_.running() && shown_ != to.windows) runFor(0.1);
    acted();
    switchWait_ = std::max(switchWait_, now() - t0);
    if (shown_ == to.windows) return true;
    ++notShown_;
    printf("     switch %d to %s: the page did not show in 60 s (%d windows)\n", switchesDone_, to.name, shown_);
    fflush(stdout);
    return false;
  }

  void finish() {
    if (now() > minuteStart_ + 5) closeMinute();
  }

  // Figures for the verdict.
  struct Row {
    int minute;
    std::string phase;
    double rss;
  };
  std::vector<Row> rows;
  int stalls = 0;
  double worstStallMs = 0;
  std::string worstStallWhere;
  int notBack_ = 0, notShown_ = 0;
  double backWait_ = 0, switchWait_ = 0;
  int switchesDone_ = 0;

 private:
  void readLines() {
    std::ifstream in(log_);
    in.seekg(static_cast<std::streamoff>(offset_));
    std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    offset_ += chunk.size();
    partial_ += chunk;
    size_t nl;
    while ((nl = partial_.find('\n')) != std::string::npos) {
      const std::string line = partial_.substr(0, nl);
      partial_.erase(0, nl + 1);
      DrawLine d;
      if (parseDrawLine(line, d)) onDraws(d);
    }
  }

  // After a click every window waits for its first picture: its stream
  // starts (or starts again, in a window the page kept), which is no stall.
  void acted() {
    lastAction_ = now();
    waiting_.assign(waiting_.size(), kWaiting);
  }

  void onDraws(const DrawLine& d) {
    const size_t n = d.rates.size();
    const double sinceAction = now() - lastAction_;
    const bool steady = static_cast<int>(n) == shown_ && sinceAction > 5;
    shown_ = static_cast<int>(n);
    drawing_ = 0;
    if (acc_.size() < n) acc_.resize(n);
    if (waiting_.size() < n) waiting_.resize(n, kWaiting);
    for (size_t i = 0; i < n; ++i) {
      if (d.gaps[i] >= 0) ++drawing_;
      if (start_ == 0) continue;
      acc_[i].rate += d.rates[i];
      acc_[i].n += 1;
      if (waiting_[i] != kPlaying) {
        // The first line whose whole period lies after the click and that
        // has pictures ends the wait; its gap is the wait itself. A window
        // with none 30 s after the click has stalled.
        if (sinceAction > 1.5 && d.rates[i] > 0) {
          waiting_[i] = kPlaying;
        } else if (waiting_[i] == kWaiting && sinceAction > 30) {
          waiting_[i] = kNeverDrew;
          ++stalls;
          printf("     stall: %s, window %zu of %zu, no picture 30 s after the last click\n", phase_.c_str(), i + 1, n);
          fflush(stdout);
        }
        continue;
      }
      acc_[i].gap = std::max(acc_[i].gap, d.gaps[i]);
      if (steady && d.gaps[i] > 1000) {
        ++stalls;
        // The first few in full, to tell a load spike from a window that stopped.
        if (stalls <= 30) {
          printf("     stall: %s, window %zu of %zu, %.0f ms without a picture, %.0f s after the last click\n",
                 phase_.c_str(), i + 1, n, d.gaps[i], now() - lastAction_);
          fflush(stdout);
        }
        if (d.gaps[i] > worstStallMs) {
          worstStallMs = d.gaps[i];
          worstStallWhere = phase_ + ", window " + std::to_string(i + 1) + " of " + std::to_string(n) +
                            ", minute " + std::to_string(rows.size() + 1);
        }
      }
    }
    if (start_ > 0) windowsSeen_ = std::max(windowsSeen_, static_cast<int>(n));
  }

  void closeMinute() {
    const double t = now();
    const ProcSample p = proc();
    std::vector<double> rates;
    double gap = -1;
    for (const auto& a : acc_)
      if (a.n > 0) {
        rates.push_back(a.rate / a.n);
        gap = std::max(gap, a.gap);
      }
    const int minute = static_cast<int>(rows.size()) + 1;
    char pics[64] = "-", gapText[32] = "-";
    if (!rates.empty())
      snprintf(pics, sizeof pics, "%.1f/%.1f/%.1f", *std::min_element(rates.begin(), rates.end()), median(rates),
               *std::max_element(rates.begin(), rates.end()));
    if (gap >= 0) snprintf(gapText, sizeof gapText, "%.0f ms", gap);
    printf("%-4d %-8s %-8.1f %-8d %-6d %-7.1f %-8d %-22s %-12s %d\n", minute, minutePhase_.c_str(), p.rssMiB, p.threads,
           p.fds, 100.0 * (p.cpuSeconds - cpuAtMinute_) / (t - minuteStart_), windowsSeen_, pics, gapText,
           recorderStreams());
    fflush(stdout);
    rows.push_back({minute, minutePhase_, p.rssMiB});
    acc_.clear();
    windowsSeen_ = 0;
    minuteStart_ = t;
    cpuAtMinute_ = p.cpuSeconds;
    minutePhase_ = phase_;
  }

  struct Acc {
    double rate = 0, gap = -1;
    int n = 0;
  };
  const Options o_;
  benchpeers::VmpRecorder& rec_;
  testing::Process& app_;
  const std::string log_;
  size_t offset_ = 0;
  std::string partial_;
  std::string phase_ = "start", minutePhase_ = "start";
  double start_ = 0, minuteStart_ = 0, cpuAtMinute_ = 0, lastAction_ = 0;
  std::vector<Acc> acc_;
  enum : char { kPlaying, kWaiting, kNeverDrew };
  std::vector<char> waiting_;
  int shown_ = -1, drawing_ = -1, windowsSeen_ = 0;
  const Entry* page_ = &kLive;
};

bool argValue(int argc, char** argv, int& i, const char* name, double& out) {
  if (strcmp(argv[i], name) != 0 || i + 1 >= argc) return false;
  out = atof(argv[++i]);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  pelora::bench::answer_help(argc, argv, "[--live16 MIN] [--live4 MIN] [--switches N] [--settle MIN]",
                             "The app held under load in a window of the X display (run under xvfb-run): the "
                             "16-grid, the 4-grid, then page switches; memory, threads, descriptors and pictures "
                             "every minute, then the verdict.");
  Options o;
  for (int i = 1; i < argc; ++i) {
    double v = 0;
    if (argValue(argc, argv, i, "--live16", o.live16) || argValue(argc, argv, i, "--live4", o.live4) ||
        argValue(argc, argv, i, "--settle", o.settle))
      continue;
    if (argValue(argc, argv, i, "--switches", v)) {
      o.switches = static_cast<int>(v);
      continue;
    }
    fprintf(stderr, "usage: %s [--live16 MIN] [--live4 MIN] [--switches N] [--settle MIN]\n", argv[0]);
    return 2;
  }
  if (!getenv("DISPLAY")) {
    fprintf(stderr, "the app draws in an X window: run under an X display (xvfb-run -a -s '-screen 0 480x800x24' %s)\n",
            argv[0]);
    return 2;
  }
  for (const char* tool : {"xdotool", "ffmpeg", "nginx"})
    if (!testing::have_program(tool)) {
      fprintf(stderr, "%s missing\n", tool);
      return 2;
    }

  testing::TempDir dir;
  {
    std::ofstream config(dir.file("recorder.conf"));
    config << "name Pelora soak recorder\n";
    const char* kinds[] = {"1280x720 25", "640x360 25", "640x360 15", "352x288 10"};
    for (int i = 0; i < 16; ++i) config << "channel " << kinds[i / 4] << " Camera " << i + 1 << "\n";
    config << "sound 1\n";
  }
  // The recorder's senders encode with x264's fastest preset: it stands in
  // for a device's hardware encoder, and sixteen encoders at the default
  // preset would starve the app it feeds.
  const std::string sender = dir.file("sender");
  {
    std::ofstream script(sender);
    script << "#!/bin/bash\nexec ffmpeg \"${@:1:$#-1}\" -preset ultrafast \"${@:$#}\"\n";
  }
  chmod(sender.c_str(), 0755);
  benchpeers::VmpRecorder rec(PELORA_VMP_SIM, {"--config", dir.file("recorder.conf"), "--ffmpeg", sender});
  if (!rec.ok) {
    fprintf(stderr, "the simulated recorder did not start\n");
    return 1;
  }

  // The app's folders in the benchmark's own home; its demo device is the recorder.
  const std::string home = dir.file("home");
  setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
  setenv("PELORA_SECRETS_KEYRING", "0", 1);
  setenv("LANGUAGE", "en_US", 1);
  // The recorder is a device the user added (the demo device shows four
  // channels at most); the demo device answers there too, so it never
  // reaches for anything outside the run.
  app::ZTLocalDeviceInfoBean device;
  device.deviceName = "Soak recorder";
  device.ip = "127.0.0.1";
  device.port = rec.web->port();
  device.deviceUserName = "admin";
  device.password = "admin";
  device.liveStreamType = 1;
  {
    platform::Settings settings(home + "/data/pelora/settings.plist");
    settings.set(app::kStorageDemoDeviceAddress, platform::Value(std::string("127.0.0.1")));
    settings.set(app::kStorageDemoDevicePort, platform::Value(int64_t{rec.web->port()}));
    settings.set(app::kStorageDemoDeviceUser, platform::Value(std::string("admin")));
    settings.set(app::kStorageDemoDevicePassword, platform::Value(std::string("admin")));
    if (!settings.synchronize() || !app::ZTLocalDeviceInfoDao::sharedInstance().insertLocalDeviceInfo(device)) {
      fprintf(stderr, "cannot write the app's settings or device list\n");
      return 1;
    }
  }

  // The app quits by itself an hour after the planned end, should this program die.
  const double planned = (o.live16 + o.live4) * 60 + o.switches * 6.0 + 600;
  const std::string log = dir.file("app.log");
  testing::Process app({PELORA_APP, "--live", std::to_string(device.rowid), "--draw-stats", "1", "--seconds",
                        std::to_string(static_cast<long>(planned + 3600))},
                       log);
  std::string window;
  testing::wait_until(
      [&] {
        if (!app.running()) return true;
        window.clear();
        testing::run({"xdotool", "search", "--onlyvisible", "--name", "^Pelora$"}, &window);
        return !window.empty();
      },
      std::chrono::seconds(120), std::chrono::milliseconds(200));
  if (window.empty()) {
    fprintf(stderr, "the app's window did not show:\n%s\n", testing::read_file(log).c_str());
    return 1;
  }
  window = window.substr(0, window.find('\n'));
  testing::wait_until(
      [&] {
        testing::run({"xdotool", "windowmove", window, "0", "0"});
        std::string geometry;
        testing::run({"xdotool", "getwindowgeometry", window}, &geometry);
        return geometry.find("Position: 0,0") != std::string::npos;
      },
      std::chrono::seconds(10), std::chrono::milliseconds(100));

  Soak soak(o, rec, app, log);
  printf("pelora on 16 channels of the simulated recorder (4 each of 1280x720@25, 640x360@25, 640x360@15, "
         "352x288@10; sound on channel 1), display %s\n",
         getenv("DISPLAY"));
  printf("%.0f min in the 16-grid, %.0f min in the 4-grid, %d switches of the side menu; memory judged after minute %.0f\n",
         o.live16, o.live4, o.switches, o.settle);
  fflush(stdout);

  // The demo device logs in and the first page's windows play.
  const auto waitDrawing = [&](int n, double limit) {
    const double end = now() + limit;
    while (now() < end && app.running() && soak.drawingWindows() < n) soak.runFor(0.2);
    return soak.drawingWindows() >= n;
  };
  if (!waitDrawing(4, 120)) {
    fprintf(stderr, "the live page's windows did not play (%d):\n%s\n", soak.drawingWindows(),
            testing::read_file(log).c_str());
    return 1;
  }
  soak.click(kLayout16X, kLayoutRowY);
  if (!waitDrawing(16, 120)) fprintf(stderr, "only %d of 16 windows play in the 16-grid\n", soak.drawingWindows());
  // The sound of the selected window, the first (channel 1).
  soak.runFor(2);
  soak.click(kSoundX, kToolBarY);

  soak.start("16 live");
  soak.runFor(o.live16 * 60);
  soak.start("4 live");
  soak.click(kLayout4X, kLayoutRowY);
  soak.runFor(o.live4 * 60);
  soak.start("switch");
  soak.switchPages();
  // The end: on the files page no stream may be left.
  soak.openPage(kFiles);
  int streams = -1;
  for (double end = now() + 20; now() < end;) {
    soak.runFor(0.5);
    if ((streams = soak.recorderStreams()) == 0) break;
  }
  soak.finish();
  // The app quits as at a session's end and logs out of the recorder.
  kill(app.pid(), SIGTERM);
  const int rc = app.wait(std::chrono::seconds(60));
  int sessions = -1;
  for (double end = now() + 10; now() < end; pause(0.2)) {
    const std::string status = rec.sim.control("status");
    const size_t at = status.find("sessions=");
    sessions = at == std::string::npos ? -1 : atoi(status.c_str() + at + 9);
    if (sessions == 0) break;
  }

  // The verdict.
  std::vector<std::string> faults;
  double base = 0, highest = 0;
  for (const auto& r : soak.rows) {
    if (r.minute == static_cast<int>(std::lround(o.settle))) base = r.rss;
    if (r.minute > static_cast<int>(std::lround(o.settle))) highest = std::max(highest, r.rss);
  }
  const double growth = base > 0 && highest > 0 ? 100.0 * (highest - base) / base : 0;
  printf("\nmemory: %.1f MiB after minute %.0f, at most %.1f MiB after it (%+.1f %%)\n", base, o.settle, highest,
         growth);
  printf("switches: %d, each page shown within %.1f s (%d never); threads and descriptors back to the page's level "
         "within %.1f s at most (%d not back)\n",
         soak.switchesDone_, soak.switchWait_, soak.notShown_, soak.backWait_, soak.notBack_);
  printf("stalls over 1 s: %d", soak.stalls);
  if (soak.stalls) printf(" (worst %.0f ms: %s)", soak.worstStallMs, soak.worstStallWhere.c_str());
  printf("\nstreams on the files page at the end: %d; app exit %d; recorder sessions after it quit: %d\n", streams, rc,
         sessions);
  if (base <= 0) faults.push_back("no memory figure after the settle minute");
  if (growth >= 5) faults.push_back("memory grew " + std::to_string(growth).substr(0, 4) + " %");
  if (soak.notShown_) faults.push_back(std::to_string(soak.notShown_) + " pages did not show");
  if (soak.notBack_) faults.push_back(std::to_string(soak.notBack_) + " switches left threads or descriptors");
  if (soak.stalls) faults.push_back(std::to_string(soak.stalls) + " stalls");
  if (streams != 0) faults.push_back(std::to_string(streams) + " streams left");
  if (rc != 0) faults.push_back("the app ended with " + std::to_string(rc));
  if (sessions != 0) faults.push_back(std::to_string(sessions) + " sessions left");
  if (faults.empty()) {
    printf("soak: holds\n");
    return 0;
  }
  std::string text;
  for (const auto& f : faults) text += (text.empty() ? "" : "; ") + f;
  printf("soak: FAILS (%s)\n", text.c_str());
  return 1;
}
