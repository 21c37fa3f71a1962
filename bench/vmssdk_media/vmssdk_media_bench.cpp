// VMS live view through the simulated VMS and GStreamer's RTSP server
// (720p25 H.264), printed:
//   - SURVMS_RealPlay to the first decoded picture (RTSP over TCP), beside
//     `ffmpeg -rtsp_transport tcp -i URL -frames:v 1 -f null -` on the same
//     URL in the same run, and their ratio;
//   - N live streams at once: pictures per second per stream, the process's
//     CPU and resident memory per stream.
// Usage: vmssdk_media_bench [runs] [streams] [seconds]   (from the build tree
// or with PELORA_SOURCE_DIR set)
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/port_range.h"
#include "common/testing/test_support.h"
#include "vmssdk/include/survms_sdk.h"
#include "vmssdk/sdk/yapi/testing/vms_sim.h"
#include "bench/testing/usage.h"

namespace {

using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms_since(Steady::time_point t0) {
  return std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
}

long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

double cpu_s() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::atomic<uint64_t> g_pictures[64];

void OnPicture(SURVMS_PlayHandle, tagSURVMSPictureData*, void* user) {
  g_pictures[reinterpret_cast<uintptr_t>(user) & 63].fetch_add(1, std::memory_order_relaxed);
}

SURVMS_PlayHandle Live(SURVMS_UserHandle user, int slot) {
  tagSURVMSPreviewInfo info{};
  info.channel_id = 1;
  info.link_mode = SURVMS_LINK_TCP;
  const SURVMS_PlayHandle h = SURVMS_RealPlay(user, &info, nullptr, nullptr);
  if (h) SURVMS_SetPlayDecodeVideoCB(h, &OnPicture, 1, reinterpret_cast<void*>(static_cast<uintptr_t>(slot)));
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  pelora::bench::answer_help(argc, argv, "[runs=5] [streams=16, at most 64] [seconds=10]",
                             "SURVMS_RealPlay to the first picture beside ffmpeg, and N live streams at once: "
                             "pictures per second and CPU per stream.");
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  const int streams = std::min(argc > 2 ? std::atoi(argv[2]) : 16, 64);
  const int seconds = argc > 3 ? std::atoi(argv[3]) : 10;
  const uint16_t port = pelora::testing::free_port(SOCK_STREAM);
  pelora::testing::TempDir dir;
  pelora::testing::Process gst({"/usr/bin/python3", pelora::testing::source_dir() + "/player/rm/testing/gst_rtsp_server.py",
                                "--port", std::to_string(port), "--path", "/live", "--user", "admin", "--password",
                                "bench", "--width", "1280", "--height", "720", "--shared", "--video-only"},
                               dir.file("gst.log"));
  if (!pelora::testing::wait_until(
          [&] { return pelora::testing::read_file(dir.file("gst.log")).find("READY") != std::string::npos; }, 20s)) {
    std::fprintf(stderr, "GStreamer RTSP server did not start\n");
    return 1;
  }
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/live";
  ns_NetSDK::testing::VmsSim sim({"--password", "bench"});
  if (!sim.ready() || !sim.Configure(R"({"inventory": {"live_url": ")" + url + R"("}})")) {
    std::fprintf(stderr, "simulated VMS did not start\n");
    return 1;
  }
  pelora::set_port_range("vmssdk.event", {pelora::testing::free_port(SOCK_STREAM), 50});
  SURVMS_Init();
  const SURVMS_UserHandle user = ns_NetSDK::testing::LoginTo(sim, "bench");
  if (!user) {
    std::fprintf(stderr, "login failed: %d\n", SURVMS_GetLastError());
    return 1;
  }

  // First picture, one stream at a time.
  double sdk_ms = 0, ffmpeg_ms = 0;
  int sdk_ok = 0;
  for (int r = 0; r < runs; ++r) {
    g_pictures[0] = 0;
    const auto t0 = Steady::now();
    const SURVMS_PlayHandle h = Live(user, 0);
    if (h && pelora::testing::wait_until([] { return g_pictures[0] > 0; }, 20s, 1ms)) {
      sdk_ms += ms_since(t0);
      ++sdk_ok;
    }
    if (h) SURVMS_StopRealPlay(h);
    const auto t1 = Steady::now();
    pelora::testing::run({"ffmpeg", "-v", "error", "-rtsp_transport", "tcp", "-i",
                          "rtsp://admin:bench@127.0.0.1:" + std::to_string(port) + "/live", "-frames:v", "1", "-f",
                          "null", "-"});
    ffmpeg_ms += ms_since(t1);
  }
  sdk_ms /= sdk_ok ? sdk_ok : 1;
  ffmpeg_ms /= runs;
  std::printf("first decoded picture, 720p25 over RTSP/TCP: SDK %.1f ms (%d/%d runs), ffmpeg %.1f ms, "
              "ratio SDK/ffmpeg %.2f\n",
              sdk_ms, sdk_ok, runs, ffmpeg_ms, ffmpeg_ms > 0 ? sdk_ms / ffmpeg_ms : 0.0);

  // Many streams at once.
  const long rss0 = rss_kib();
  std::vector<SURVMS_PlayHandle> handles;
  for (int i = 0; i < streams; ++i) {
    g_pictures[i] = 0;
    if (SURVMS_PlayHandle h = Live(user, i)) handles.push_back(h);
  }
  std::this_thread::sleep_for(2s);  // settle: every stream past its first key frame
  uint64_t before = 0;
  for (int i = 0; i < streams; ++i) before += g_pictures[i];
  const double c0 = cpu_s();
  const auto t0 = Steady::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double wall = ms_since(t0) / 1000;
  const double cpu = cpu_s() - c0;
  uint64_t after = 0;
  for (int i = 0; i < streams; ++i) after += g_pictures[i];
  const long rss1 = rss_kib();
  const size_t n = handles.empty() ? 1 : handles.size();
  std::printf("%zu live 720p25 streams for %.0f s: %.1f pictures/s per stream, CPU %.1f%% per stream "
              "(of one core), memory %.1f MiB per stream\n",
              handles.size(), wall, (after - before) / wall / n, 100.0 * cpu / wall / n, (rss1 - rss0) / 1024.0 / n);
  for (SURVMS_PlayHandle h : handles) SURVMS_StopRealPlay(h);
  SURVMS_Logout(user);
  return 0;
}
