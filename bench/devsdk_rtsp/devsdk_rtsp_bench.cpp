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
#include "bench/rtsp/rtsp_bench_util.h"
#include "player/rm/rm_test_util.h"
#include "bench/testing/usage.h"

using namespace rmbench;
using namespace std::chrono_literals;

namespace {

constexpr int kMaxSessions = 128;
std::atomic<uint64_t> g_bytes[kMaxSessions];
std::atomic<int64_t> g_picture_ns{0};

int32_t on_picture(uint32_t, XP_PICTURE_DATA_S*, int32_t, uint32_t) {
  int64_t zero = 0;
  g_picture_ns.compare_exchange_strong(zero, now_ns());
  return 0;
}

// Per session slot: a session number carries its slot's generation too.
uint64_t slot(uint64_t n) { return n % kMaxSessions; }

void on_data(uint64_t n, uint8_t*, uint32_t len) { g_bytes[slot(n)] += len; }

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

    ffmpeg_first_picture(url, theirs);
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
  hold_sessions(
      sessions, seconds,
      [&](int i, uint64_t* n) {
        uint32_t no = 0;
        char sid[64];
        const uint32_t r = XOVRA_RM_StartStream(url.c_str(), XRM_STREAM_RTP_TCP, "", 0, 0, &no, sid);
        if (r != 0) std::fprintf(stderr, "session %d failed to start: %u\n", i, r);
        *n = no;
        return r == 0;
      },
      [](uint64_t n) { return g_bytes[slot(n)].load(); }, [](uint64_t n) { return XOVRA_RM_StopStream(n) == 0; },
      [&] {
        std::printf("resident memory: %ld kB before the RTSP layer, %ld kB with its %d idle slots, %ld kB holding "
                    "the sessions\n",
                    rss0, rss1, kMaxSessions, rss_kb());
      });
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  pelora::bench::answer_help(argc, argv, "[sessions, at most 128] [seconds, default 10] | --held [sessions] [seconds]",
                             "The device SDK's RTSP client against GStreamer's RTSP server: start to first picture "
                             "beside ffmpeg, and sessions held at once with their CPU.");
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
