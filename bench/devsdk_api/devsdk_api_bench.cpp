// SYRVEX_Login to the first decoded live picture, against pelora-vmp-sim
// (VMP live over RTP/UDP) and pelora-camera-sim with GStreamer's RTSP server
// (SOAP login, ONVIF stream URI, RTSP over TCP), both behind nginx serving
// the probe pages; and 64 logins to the recorder started at once: total time
// and the process's threads. No real device exists to compare with.
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/test_support.h"
#include "devsdk/include/syrvex_sdk.h"
#include "devsdk/src/api/sdk_api.h"
#include "devsdk/src/cloud/test/cloud_peers.h"
#include "bench/testing/usage.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A child that prints "listening on 127.0.0.1:<port>".
struct Child {
  // Declared before proc, so the folder exists before the process writes its log into it and
  // outlives the process object on destruction.
  pelora::testing::TempDir dir;
  std::unique_ptr<pelora::testing::Process> proc;
  // Stays 0 when the ready text never shows up within the 20 s wait.
  uint16_t port = 0;
  explicit Child(const std::vector<std::string>& argv, const std::string& ready = "listening on 127.0.0.1:") {
    proc = std::make_unique<pelora::testing::Process>(argv, dir.file("out.log"));
    pelora::testing::wait_until(
        [&] { return pelora::testing::read_file(dir.file("out.log")).find(ready) != std::string::npos; }, 20s);
    const std::string out = pelora::testing::read_file(dir.file("out.log"));
    const auto at = out.find(ready);
    if (at != std::string::npos) port = static_cast<uint16_t>(std::stoi(out.substr(at + ready.size())));
  }
};

// Builds the port list page that Version.html points to. APPPort and LivePort both get the sdk
// port, so pages_ports(6000, 554) yields ..."APPPort":6000,"LivePort":6000,"RTSPPort":554}.
std::string pages_ports(uint16_t sdk, uint16_t rtsp) {
  const std::string s = std::to_string(sdk), r = std::to_string(rtsp);
  return R"({"IPAddr":["127.0.0.1"],"HTTPPort":80,"APPPort":)" + s + R"(,"LivePort":)" + s + R"(,"RTSPPort":)" + r +
         "}";
}

// Atomic because on_picture and the wait in login_to_picture may run on different threads.
std::atomic<int> g_pictures{0};
int32_t on_picture(int32_t, XP_PICTURE_DATA_S*, uint32_t, uint32_t) {
  g_pictures++;
  return 0;
}

// Milliseconds from the login call to the first decoded picture, or -1.
double login_to_picture(uint16_t http_port, const char* password, uint32_t link_mode, uint32_t stream_type) {
  // Reset before each run, so a picture left over from the previous run cannot end this run's
  // wait.
  g_pictures = 0;
  // t0 is taken before the login, so the figure covers the login, the stream setup and the first
  // decode.
  const auto t0 = Clock::now();
  tagSYRVEXDeviceInfo info{};
  const int32_t id = SYRVEX_Login("127.0.0.1", http_port, "admin", password, &info);
  if (id < 0) {
    std::printf("  login failed: %u\n", SYRVEX_GetLastError());
    return -1;
  }
  tagSYRVEXPreviewInfo p{};
  p.dwChannelID = 1;
  p.dwStreamType = stream_type;
  p.dwLinkMode = link_mode;
  p.dwStartDelay = 300;
  p.dwPacketBufNum = 500;
  const int32_t handle = SYRVEX_RealPlay(id, &p, nullptr, nullptr);
  double ms = -1;
  // The wait polls g_pictures every millisecond for up to 30 s. If the play handle, the callback
  // or the wait fails, ms stays -1.
  if (handle >= 0 && SYRVEX_SetDecodeVideoMediaDataCB(handle, on_picture, 0) == TRUE &&
      pelora::testing::wait_until([] { return g_pictures.load() > 0; }, 30s, 1ms))
    ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  // Logout runs whenever the login succeeded, whatever happened afterwards, so every run starts
  // without an open session.
  SYRVEX_Logout(id);
  return ms;
}

void report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  // After sorting, any failed run (-1) comes first, so a single failure marks the whole row as
  // failed.
  if (ms.empty() || ms.front() < 0) {
    std::printf("%-52s failed\n", what);
    return;
  }
  // The median is ms[size / 2], the upper middle for even counts; with the 5 runs used here it is
  // ms[2].
  std::printf("%-52s min %7.1f ms  median %7.1f ms  max %7.1f ms  (%zu runs)\n", what, ms.front(), ms[ms.size() / 2],
              ms.back(), ms.size());
}

// Scans the status file for the line starting "Threads:". substr(8) drops that label, and stoi
// skips the whitespace before the count. Returns -1 when no such line exists.
int threads_now() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  pelora::bench::answer_help(argc, argv, "(no options)",
                             "SYRVEX_Login to the first decoded live picture against the simulated recorder and "
                             "camera, and 64 logins at once.");
  constexpr int kRuns = 5;
  if (SYRVEX_Init() != TRUE) {
    std::printf("SYRVEX_Init failed: %u\n", SYRVEX_GetLastError());
    return 1;
  }
  std::printf("threads after SYRVEX_Init: %d\n", threads_now());

  // Port 0 lets the simulator pick its own port; Child reads the real one from its output.
  Child recorder({PELORA_VMP_SIM, "--port", "0", "--control-port", "0", "--channels", "4"});
  // Version.html names ports.json, and ports.json points the SDK and live ports at the recorder
  // simulator.
  pelora::cloudtest::Nginx recorder_web({{"Version.html", R"({"DeviceType":"NVR","URL":"ports.json"})"},
                                         {"ports.json", pages_ports(recorder.port, 554)}});
  std::vector<double> vmp;
  for (int i = 0; i < kRuns; i++) vmp.push_back(login_to_picture(recorder_web.port(), "admin", 0, 1));
  report("recorder: SYRVEX_Login to first picture (VMP, UDP)", vmp);

  // The port is chosen here because the RTSP server takes it on its command line and the camera
  // simulator needs the stream URI before it starts.
  const uint16_t rtsp_port = pelora::testing::free_port(SOCK_STREAM);
  // This child announces readiness with "READY" instead of Child's default marker.
  Child rtsp({"/usr/bin/python3", PELORA_GST_SERVER, "--port", std::to_string(rtsp_port), "--path", "/live",
              "--user", "admin", "--password", "admin", "--timeout", "60", "--auth", "digest", "--shared",
              "--video-only"},
             "READY");
  Child camera({PELORA_CAMERA_SIM, "--port", "0", "--control-port", "0", "--stream-uri",
                "rtsp://127.0.0.1:" + std::to_string(rtsp_port) + "/live"});
  pelora::cloudtest::Nginx camera_web({{"Version.html", R"({"DeviceType":"IPC","URL":"ports.json"})"},
                                       {"ports.json", pages_ports(camera.port, rtsp_port)}});
  std::vector<double> soap;
  for (int i = 0; i < kRuns; i++) soap.push_back(login_to_picture(camera_web.port(), "admin", 1, 2));
  report("camera: SYRVEX_Login to first picture (SOAP, RTSP/TCP)", soap);

  for (int round = 0; round < 3; round++) {
    constexpr int kLogins = 64;
    std::vector<int32_t> ids(kLogins, -1);
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<int> peak{0};
    for (int i = 0; i < kLogins; i++)
      threads.emplace_back([&, i] {
        // Each thread counts itself ready and then spins until go, so all 64 logins start together
        // rather than one by one as the threads are created.
        ready++;
        while (!go.load()) std::this_thread::yield();
        tagSYRVEXDeviceInfo info{};
        ids[i] = SYRVEX_Login("127.0.0.1", recorder_web.port(), "admin", "admin", &info);
      });
    while (ready.load() < kLogins) std::this_thread::yield();
    // t0 is taken only once every thread is waiting, so creating the threads stays outside the
    // measured time.
    const auto t0 = Clock::now();
    go = true;
    // Read just after go, while the 64 caller threads are still alive, so the count includes them,
    // as the printed label notes.
    peak = threads_now();
    for (auto& t : threads) t.join();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    int ok = 0;
    // Only ids above zero count as logged in, and only those are logged out below.
    for (int32_t id : ids) ok += id > 0;
    std::printf("64 logins at once: %d logged in, %.1f ms in all (%.1f ms per login), threads %d with the callers\n",
                ok, ms, ms / kLogins, peak.load());
    for (int32_t id : ids)
      if (id > 0) SYRVEX_Logout(id);
  }
  std::printf("threads at the end: %d\n", threads_now());
  SDK_Cleanup();
  return 0;
}
