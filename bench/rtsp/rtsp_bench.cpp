// RTSP client figures against GStreamer's RTSP server (H.264 + G.711, Digest):
//  1. time from QDRP_RM_StartStreamEx to the first video RTP packet, side by
//     side with `ffmpeg -rtsp_transport tcp -i URL -frames:v 1 -f null -`
//     against the same server in the same run (process start included);
//  2. sessions held at once (128 by default) and the CPU they cost.
//
// Usage: rtsp_bench [sessions] [seconds]   (PELORA_SOURCE_DIR, else the tree
// the bench was built from, locates the server script)
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/test_support.h"
#include "player/core/player_sdk_func.h"
#include "player/rm/rm_media_decoder.h"
#include "bench/rtsp/rtsp_bench_util.h"
#include "player/rm/rm_test_util.h"
#include "player/rm/wqr_rm_ex.h"
#include "bench/testing/usage.h"

using namespace rmbench;
using namespace std::chrono_literals;

namespace {

constexpr int kMaxSessions = 128;
// Per session slot: a session number carries its slot's generation too.
std::atomic<uint64_t> g_bytes[kMaxSessions];
std::atomic<int64_t> g_first_video_ns[kMaxSessions];
uint64_t slot(uint64_t n) { return n % kMaxSessions; }

// Decodes the media of the one session of the first-picture runs.
std::atomic<rmtest::MediaDecoder*> g_decoder{nullptr};
// Or feeds it to a play port (input stream), whose decode callback stamps the
// first picture.
std::atomic<int> g_port{-1};
std::atomic<int64_t> g_port_picture_ns{0};

int on_port_picture(SN_PORT, SN_PICTURE_DATA_S*, void*, uint32_t) {
  int64_t zero = 0;
  g_port_picture_ns.compare_exchange_strong(zero, now_ns());
  return 0;
}

void on_data(uint64_t n, uint8_t* p, uint32_t len) {
  if (rmtest::MediaDecoder* d = g_decoder.load()) d->feed(p, len);
  if (const int port = g_port.load(); port >= 0) SNPlayer_InputMediaData(static_cast<SN_PORT>(port), p, len);
  g_bytes[slot(n)] += len;
  if (len >= 12 && (p[1] & 0x7f) == 96 && g_first_video_ns[slot(n)].load() == 0) g_first_video_ns[slot(n)] = now_ns();
}

}  // namespace

int main(int argc, char** argv) {
  pelora::bench::answer_help(argc, argv, "[sessions, at most 128] [seconds, default 10]",
                             "The RTSP client against GStreamer's RTSP server: start to first video packet beside "
                             "ffmpeg, and sessions held at once with their CPU.");
  const int sessions = std::min(argc > 1 ? std::atoi(argv[1]) : kMaxSessions, kMaxSessions);
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
  if (QDRP_RM_Init(kMaxSessions, nullptr, nullptr, nullptr, nullptr) != 0) {
    std::fprintf(stderr, "QDRP_RM_Init failed\n");
    return 1;
  }

  // 1. Time to first media, ours and ffmpeg's, alternating, same server.
  {
    rmtest::GstServer server("admin", "secret", 60);
    if (!server.ready()) {
      std::fprintf(stderr, "RTSP server did not start:\n%s", server.log().c_str());
      return 1;
    }
    const std::string url = server.url("admin:secret");
    std::vector<double> ours, decoded, theirs;
    for (int run = 0; run < 5; ++run) {
      uint64_t n = 0;
      char sid[64];
      rmtest::MediaDecoder dec;
      g_decoder = &dec;
      const int64_t t0 = now_ns();
      const uint32_t r = QDRP_RM_StartStreamEx(url.c_str(), RM_STREAM_RTP_TCP, "", 0, 1, 0, 0, 0, 1.0f, on_data, 1,
                                               &n, sid);
      if (r != 0) {
        std::fprintf(stderr, "start failed: %u\n", r);
        return 1;
      }
      pelora::testing::wait_until([&] { return dec.pictures > 0; }, 10s, 1ms);
      ours.push_back(static_cast<double>(g_first_video_ns[slot(n)].load() - t0) / 1e6);
      decoded.push_back(static_cast<double>(dec.first_picture_ns.load() - t0) / 1e6);
      g_decoder = nullptr;
      QDRP_RM_StopStream(n);
      g_first_video_ns[slot(n)] = 0;

      ffmpeg_first_picture(url, theirs);
    }
    // The same through a play port: data callback -> input stream -> decode thread.
    std::vector<double> port_decoded;
    SNPlayer_Init();
    for (int run = 0; run < 5; ++run) {
      SN_PORT port = 0;
      if (SNPlayer_AllocPort(&port) != 1 || SNPlayer_OpenInputStream(port, nullptr, 0) != 1) break;
      SNPlayer_SetDecodeVideoMediaDataCB(port, on_port_picture, 1, nullptr);
      g_port_picture_ns = 0;
      g_port = static_cast<int>(port);
      uint64_t n = 0;
      char sid[64];
      const int64_t t0 = now_ns();
      if (QDRP_RM_StartStreamEx(url.c_str(), RM_STREAM_RTP_TCP, "", 0, 1, 0, 0, 0, 1.0f, on_data, 1, &n, sid) == 0) {
        pelora::testing::wait_until([&] { return g_port_picture_ns.load() != 0; }, 10s, 1ms);
        if (g_port_picture_ns.load() != 0) port_decoded.push_back(static_cast<double>(g_port_picture_ns.load() - t0) / 1e6);
        g_port = -1;
        QDRP_RM_StopStream(n);
      }
      g_port = -1;
      SNPlayer_CloseInputStream(port);
      SNPlayer_FreePort(port);
    }
    const double a = median(ours), d = median(decoded), b = median(theirs), pd = median(port_decoded);
    std::printf("ours: start call -> first video RTP packet:      %8.1f ms (median of %zu)\n", a, ours.size());
    std::printf("ours: start call -> first decoded picture:       %8.1f ms (median of %zu)\n", d, decoded.size());
    std::printf("ours: start call -> first picture of a play port: %7.1f ms (median of %zu)\n", pd, port_decoded.size());
    std::printf("ffmpeg -frames:v 1 (whole process, decodes one): %8.1f ms (median of %zu)\n", b, theirs.size());
    std::printf("ratio ours/ffmpeg (first decoded picture, codec): %.3f\n", b > 0 ? d / b : 0.0);
    std::printf("ratio ours/ffmpeg (first decoded picture, port):  %.3f\n", b > 0 ? pd / b : 0.0);
  }

  // 2. Sessions held at once against one shared pipeline.
  {
    rmtest::GstServer server("admin", "secret", 60, "digest", true);
    if (!server.ready()) {
      std::fprintf(stderr, "RTSP server did not start:\n%s", server.log().c_str());
      return 1;
    }
    const std::string url = server.url("admin:secret");
    hold_sessions(
        sessions, seconds,
        [&](int i, uint64_t* n) {
          char sid[64];
          const uint32_t r = QDRP_RM_StartStreamEx(url.c_str(), RM_STREAM_RTP_TCP, "", 0, 1, 0, 0, 0, 1.0f, on_data, 1,
                                                   n, sid);
          if (r != 0) std::fprintf(stderr, "session %d failed to start: %u\n", i, r);
          return r == 0;
        },
        [](uint64_t n) { return g_bytes[slot(n)].load(); }, [](uint64_t n) { return QDRP_RM_StopStream(n) == 0; });
  }
  return 0;
}
