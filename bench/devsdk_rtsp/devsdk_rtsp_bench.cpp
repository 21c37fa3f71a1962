// The device SDK's RTSP client against GStreamer's RTSP server (H.264,
// Digest, one video stream):
//  1. time from MW_SDK_XP_StartStream (link mode 1) to the first picture a
//     play port decodes, side by side with
//     `ffmpeg -rtsp_transport tcp -i URL -frames:v 1 -f null -` on the same
//     server in the same run (process start included), as a ratio;
//  2. sessions held at once (128 by default, keep-stream mode, interleaved)
//     and the CPU and memory they cost (run in a child process, as the RTSP
//     layer starts once per process).
//
// Usage: devsdk_rtsp_bench [sessions] [seconds]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/test_support.h"
#include "devsdk/src/play/xplayer.h"
#include "devsdk/src/sdk_context.h"
#include "devsdk/src/sdk_lists.h"
#include "devsdk/src/soap/rm/mw_sdk_xp.h"
#include "devsdk/src/soap/rm/wqr_rm_ex.h"
#include "player/rm/rm_test_util.h"

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int kMaxSessions = 128;
std::atomic<uint64_t> g_bytes[kMaxSessions];
std::atomic<int64_t> g_picture_ns{0};

int64_t now_ns() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

int32_t on_picture(uint32_t, XP_PICTURE_DATA_S*, int32_t, uint32_t) {
  int64_t zero = 0;
  g_picture_ns.compare_exchange_strong(zero, now_ns());
  return 0;
}

void on_data(uint64_t n, uint8_t*, uint32_t len) {
  if (n < kMaxSessions) g_bytes[n] += len;
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long rss_kb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

int first_picture() {
  SDK_AllocContext();
  if (SDK_InitCommon() != 0 || XPlayer_Init() != 0 || MW_SDK_XP_Init() != 0) {
    std::fprintf(stderr, "device SDK start failed\n");
    return 1;
  }
  SDK_SetPlayPortHooks(XPlayer_GetPort, XPlayer_FreePort);
  rmtest::GstServer server("admin", "secret", 60, "digest", false, true);
  if (!server.ready()) {
    std::fprintf(stderr, "RTSP server did not start:\n%s", server.log().c_str());
    return 1;
  }
  const std::string url = server.url("admin:secret");
  UserCB* user = nullptr;
  SDK_AddUserCB(&user);
  std::vector<double> ours, theirs;
  for (int run = 0; run < 5; ++run) {
    LiveNode* live = nullptr;
    if (SDK_AddLiveCB(user, &live) != 0) break;
    live->u32LinkMode = 1;
    XPlayer_SetDecodeVideoMediaDataCB(live->u32PlayPort, on_picture, 1, 0);
    XPlayer_OpenInputStream(live->u32PlayPort, nullptr, 0);
    g_picture_ns = 0;
    const int64_t t0 = now_ns();
    if (MW_SDK_XP_StartStream(url.c_str(), "", 0, 0, live) == 0) {
      pelora::testing::wait_until([] { return g_picture_ns.load() != 0; }, 10s, 1ms);
      if (g_picture_ns.load() != 0) ours.push_back(static_cast<double>(g_picture_ns.load() - t0) / 1e6);
      MW_SDK_XP_StopStream(live);
    }
    XPlayer_CloseInputStream(live->u32PlayPort);
    SDK_DelLiveCB(live->lPlayHandle);

    const auto f0 = Clock::now();
    const int rc = pelora::testing::run({"ffmpeg", "-nostdin", "-loglevel", "error", "-rtsp_transport", "tcp", "-i",
                                         url, "-frames:v", "1", "-f", "null", "-"});
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - f0).count();
    if (rc == 0) theirs.push_back(ms);
  }
  const double a = median(ours), b = median(theirs);
  std::printf("ours: MW_SDK_XP_StartStream -> first picture of a play port: %8.1f ms (median of %zu)\n", a,
              ours.size());
  std::printf("ffmpeg -frames:v 1 (whole process, decodes one):             %8.1f ms (median of %zu)\n", b,
              theirs.size());
  std::printf("ratio ours/ffmpeg: %.3f\n", b > 0 ? a / b : 0.0);
  return 0;
}

int held_sessions(int sessions, int seconds) {
  const long rss0 = rss_kb();
  if (XOVRA_RM_Init(kMaxSessions, nullptr, on_data, nullptr, nullptr) != 0) {
    std::fprintf(stderr, "XOVRA_RM_Init failed\n");
    return 1;
  }
  rmtest::GstServer server("admin", "secret", 60, "digest", true, true);
  if (!server.ready()) {
    std::fprintf(stderr, "RTSP server did not start:\n%s", server.log().c_str());
    return 1;
  }
  const long rss1 = rss_kb();
  const std::string url = server.url("admin:secret");
  std::vector<uint32_t> ids;
  const auto s0 = Clock::now();
  for (int i = 0; i < sessions; ++i) {
    uint32_t n = 0;
    char sid[64];
    const uint32_t r = XOVRA_RM_StartStream(url.c_str(), XRM_STREAM_RTP_TCP, "", 0, 0, &n, sid);
    if (r != 0) {
      std::fprintf(stderr, "session %d failed to start: %u\n", i, r);
      break;
    }
    ids.push_back(n);
  }
  const double start_s = std::chrono::duration<double>(Clock::now() - s0).count();
  std::this_thread::sleep_for(1s);
  uint64_t b0 = 0;
  for (uint32_t n : ids) b0 += g_bytes[n];
  const double c0 = cpu_seconds();
  const auto w0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
  const double cpu = cpu_seconds() - c0;
  uint64_t b1 = 0;
  int live = 0;
  for (uint32_t n : ids) {
    b1 += g_bytes[n];
    live += g_bytes[n] > 0;
  }
  const long rss2 = rss_kb();
  std::printf("sessions held: %zu of %d requested (%d receiving media), started in %.2f s\n", ids.size(), sessions,
              live, start_s);
  std::printf("client CPU while holding them: %.1f%% of one core (%.3f%% per session), %.2f MB/s received\n",
              100.0 * cpu / wall, ids.empty() ? 0.0 : 100.0 * cpu / wall / static_cast<double>(ids.size()),
              static_cast<double>(b1 - b0) / wall / 1e6);
  std::printf("resident memory: %ld kB before the RTSP layer, %ld kB with its %d idle slots, %ld kB holding the "
              "sessions\n",
              rss0, rss1, kMaxSessions, rss2);
  int stopped = 0;
  for (uint32_t n : ids) stopped += XOVRA_RM_StopStream(n) == 0;
  std::printf("stopped with TEARDOWN answered: %d of %zu\n", stopped, ids.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--held") == 0)
    return held_sessions(argc > 2 ? std::atoi(argv[2]) : kMaxSessions, argc > 3 ? std::atoi(argv[3]) : 10);
  const int sessions = std::min(argc > 1 ? std::atoi(argv[1]) : kMaxSessions, kMaxSessions);
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
  const int r = first_picture();
  if (r != 0) return r;
  std::fflush(stdout);
  // The RTSP layer starts once per process: the held sessions run in a child.
  std::string out;
  const int rc = pelora::testing::run({"/proc/self/exe", "--held", std::to_string(sessions), std::to_string(seconds)},
                                      &out);
  std::fputs(out.c_str(), stdout);
  return rc;
}
