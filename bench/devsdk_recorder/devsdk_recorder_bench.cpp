// The public interface against pelora-vmp-sim behind nginx (the login's
// probe pages): the search of a day of 2000 recordings (ten record-query
// pages), SYRVEX_PlayBackByTime to the first decoded picture, a seek to the
// first frame after it; channel-list and stream-configuration round trips
// per second and how long a preset call blocks its caller. No real recorder
// exists to compare with.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "common/testing/test_support.h"
#include "devsdk/include/syrvex_sdk.h"
#include "devsdk/src/api/sdk_api.h"
#include "devsdk/src/cloud/test/cloud_peers.h"
#include "bench/testing/usage.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr uint32_t kDay = 1700006400;

struct Child {
  pelora::testing::TempDir dir;
  std::unique_ptr<pelora::testing::Process> proc;
  uint16_t port = 0;
  uint16_t control = 0;
  explicit Child(const std::vector<std::string>& argv) {
    proc = std::make_unique<pelora::testing::Process>(argv, dir.file("out.log"));
    pelora::testing::wait_until([&] { return read_port("listening on 127.0.0.1:") != 0; }, 20s);
    port = read_port("listening on 127.0.0.1:");
    control = read_port("control on 127.0.0.1:");
  }
  uint16_t read_port(const std::string& ready) const {
    const std::string out = pelora::testing::read_file(dir.file("out.log"));
    const auto at = out.find(ready);
    return at == std::string::npos ? 0 : static_cast<uint16_t>(std::stoi(out.substr(at + ready.size())));
  }
  void command(const std::string& line) const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(control);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      const std::string l = line + "\n";
      (void)!::write(fd, l.data(), l.size());
      char buf[64];
      (void)!::read(fd, buf, sizeof buf);
    }
    ::close(fd);
  }
};

std::atomic<int> g_pictures{0};
int32_t on_picture(int32_t, XP_PICTURE_DATA_S*, uint32_t, uint32_t) {
  g_pictures++;
  return 0;
}

// A seek starts a new stream at the recorder: its first frame shows as a
// jump of the 90 kHz time stamps (more than 2 s) after the seek was sent.
std::atomic<bool> g_seeking{false};
std::atomic<bool> g_jumped{false};
uint64_t g_last_ts = 0;
int32_t on_frame(int32_t, XP_PARSE_VIDEO_DATA_S* f, uint32_t, uint32_t) {
  const uint64_t ts = f->ullTimeStamp;
  const uint64_t gap = ts > g_last_ts ? ts - g_last_ts : g_last_ts - ts;
  if (g_seeking.load() && g_last_ts != 0 && gap > 180000) g_jumped = true;
  g_last_ts = ts;
  return 0;
}

tagSYRVEXTime local_time(uint32_t sec) {
  const time_t t = sec;
  tm lt{};
  localtime_r(&t, &lt);
  return {static_cast<uint32_t>(lt.tm_year + 1900), static_cast<uint32_t>(lt.tm_mon + 1),
          static_cast<uint32_t>(lt.tm_mday),        static_cast<uint32_t>(lt.tm_hour),
          static_cast<uint32_t>(lt.tm_min),         static_cast<uint32_t>(lt.tm_sec)};
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

void report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  if (ms.empty() || ms.front() < 0) {
    std::printf("%-50s failed\n", what);
    return;
  }
  std::printf("%-50s min %7.1f ms  median %7.1f ms  max %7.1f ms  (%zu runs)\n", what, ms.front(), ms[ms.size() / 2],
              ms.back(), ms.size());
}

}  // namespace

int main(int argc, char** argv) {
  pelora::bench::answer_help(argc, argv, "(no options)",
                             "The public interface against the simulated recorder: a day's record search, playback "
                             "by time to the first picture, a seek, round trips per second.");
  constexpr int kRuns = 5;
  if (SYRVEX_Init() != TRUE) {
    std::printf("SYRVEX_Init failed: %u\n", SYRVEX_GetLastError());
    return 1;
  }
  Child recorder({PELORA_VMP_SIM, "--port", "0", "--control-port", "0", "--channels", "4"});
  pelora::cloudtest::Nginx web({{"Version.html", R"({"DeviceType":"NVR","URL":"ports.json"})"},
                                {"ports.json", R"({"IPAddr":["127.0.0.1"],"HTTPPort":80,"APPPort":)" +
                                                   std::to_string(recorder.port) + R"(,"LivePort":)" +
                                                   std::to_string(recorder.port) + R"(,"RTSPPort":554})"}});
  recorder.command("recordings 2000");
  tagSYRVEXDeviceInfo info{};
  const int32_t id = SYRVEX_Login("127.0.0.1", web.port(), "admin", "admin", &info);
  if (id < 0) {
    std::printf("login failed: %u\n", SYRVEX_GetLastError());
    return 1;
  }

  std::vector<double> search, start, seek;
  for (int i = 0; i < kRuns; i++) {
    tagSYRVEXFindCond cond{};
    cond.dwChannelID = 1;
    cond.dwFileType = 10;
    cond.dwStreamType = 3;
    cond.qwBeginSec = kDay;
    cond.qwEndSec = kDay + 86399;
    auto t0 = Clock::now();
    const int32_t find = SYRVEX_FindFile(id, &cond);
    tagSYRVEXFindData d{};
    int n = 0;
    while (find > 0 && SYRVEX_FindNextFile(find, &d) == TRUE) n++;
    search.push_back(n == 2000 ? ms_since(t0) : -1);

    tagSYRVEXPlayBackCond pb{};
    pb.stBeginTime = local_time(kDay + 3600);
    pb.stEndTime = local_time(kDay + 7200);
    pb.dwChannelID = 1;
    pb.dwStreamType = 3;
    pb.dwStartDelay = 300;
    pb.dwPacketBufNum = 500;
    g_pictures = 0;
    t0 = Clock::now();
    const int32_t h = SYRVEX_PlayBackByTime(id, &pb);
    g_seeking = false;
    g_jumped = false;
    g_last_ts = 0;
    if (h > 0 && SYRVEX_SetPlayBackDecodeVideoMediaDataCB(h, on_picture, 0) == TRUE &&
        SYRVEX_SetPlayBackParseVideoDataCB(h, on_frame, 0) == TRUE &&
        pelora::testing::wait_until([] { return g_pictures.load() > 0; }, 30s, 1ms)) {
      start.push_back(ms_since(t0));
      tagSYRVEXTime to = local_time(kDay + 5400);
      t0 = Clock::now();
      g_seeking = true;
      if (SYRVEX_PlayBackControl(h, 4, &to, 24, nullptr, nullptr) == TRUE &&
          pelora::testing::wait_until([] { return g_jumped.load(); }, 30s, 1ms))
        seek.push_back(ms_since(t0));
      else
        seek.push_back(-1);
    } else {
      start.push_back(-1);
    }
    if (h > 0) SYRVEX_StopPlayBack(h);
  }
  report("search of a day of 2000 recordings (10 pages)", search);
  report("SYRVEX_PlayBackByTime to first picture", start);
  report("seek to the first frame after it", seek);

  // Round trips per second, one caller.
  const auto per_second = [&](const char* what, auto call) {
    constexpr int kCalls = 200;
    int ok = 0;
    const auto t0 = Clock::now();
    for (int i = 0; i < kCalls; i++) ok += call() == TRUE;
    const double s = ms_since(t0) / 1000.0;
    std::printf("%-50s %7.0f per second (%d of %d answered)\n", what, kCalls / s, ok, kCalls);
  };
  per_second("SYRVEX_QueryVideoChlDetailList", [&] {
    tagSYRVEXVideoChlList list{};
    const int32_t r = SYRVEX_QueryVideoChlDetailList(id, &list);
    if (list.dwSize > 0) free(list.pstVideoChlList);
    return r;
  });
  per_second("SYRVEX_GetStreamCfg", [&] {
    tagSYRVEXVideoCfg cfg{};
    return SYRVEX_GetStreamCfg(id, 1, &cfg);
  });
  // Each set reads the configuration first and writes it back unchanged, so one counted call holds
  // two round trips.
  per_second("SYRVEX_SetStreamCfg", [&] {
    tagSYRVEXVideoCfg cfg{};
    SYRVEX_GetStreamCfg(id, 1, &cfg);
    return SYRVEX_SetStreamCfg(id, 1, &cfg);
  });
  std::vector<double> preset;
  // Times 20 preset calls from entry to return. One failed call makes the whole line print as
  // failed.
  for (int i = 0; i < 20; i++) {
    const auto t0 = Clock::now();
    preset.push_back(SYRVEX_PTZPreset(id, 1, 2, 1) == TRUE ? ms_since(t0) : -1);
  }
  report("SYRVEX_PTZPreset (go to) blocks the caller", preset);
  SYRVEX_Logout(id);
  SDK_Cleanup();
  return 0;
}
