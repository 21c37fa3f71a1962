// The SOAP device path against the simulated camera (in this process) and
// GStreamer's RTSP server (a child), all on 127.0.0.1:
//   - SOAP_Login to the first decoded picture of SOAP_RealPlay (stream type
//     2, RTSP interleaved over TCP), beside ffmpeg's first decoded picture
//     from the same RTSP URL; medians of 5 runs and their ratio;
//   - Notify messages per second the event server takes from the camera
//     (one connection per message, as cameras send them), each turned into
//     an alarm callback.
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/testing/test_support.h"
#include "devsdk/src/play/xplayer.h"
#include "devsdk/src/sdk_context.h"
#include "devsdk/src/soap/SOAP_IF.h"
#include "devsdk/src/soap/mw_sdk_event_client.h"
#include "tools/camera_sim/camera_sim.h"
#include "bench/testing/usage.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::atomic<uint32_t> g_pictures{0};
int32_t on_picture(uint32_t, XP_PICTURE_DATA_S*, int32_t, uint32_t) {
  ++g_pictures;
  return 0;
}
std::atomic<uint64_t> g_alarms{0};
void on_alarm(int32_t, int32_t, tagSYRVEXAlarmInfo*, uint32_t) { ++g_alarms; }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// SOAP_Login to the first decoded picture, in ms; negative on failure.
double soap_first_picture(uint16_t cam_port, uint16_t rtsp_port) {
  const auto t0 = Clock::now();
  UserCB* user = nullptr;
  if (SDK_AddUserCB(&user) != 0) return -1;
  user->u32Protocol = SDK_PROTOCOL_SOAP;
  tagSYRVEXDeviceInfo info{};
  double ms = -1;
  if (SOAP_Login("127.0.0.1", cam_port, "admin", "admin", user, &info) > 0) {
    user->usMediaPort = rtsp_port;
    LiveNode* live = nullptr;
    if (SDK_AddLiveCB(user, &live) == 0) {
      live->u32StreamType = 2;
      live->u32LinkMode = 1;
      live->lRtspSessionNo = -1;
      live->u32LocalAddr = user->u32LocalAddr;
      g_pictures = 0;
      XPlayer_SetDecodeVideoMediaDataCB(live->u32PlayPort, on_picture, 1, 0);
      int32_t handle = -1;
      if (SOAP_RealPlay(user, live, &handle) == 0 &&
          pelora::testing::wait_until([] { return g_pictures.load() > 0; }, 20s, 1ms))
        ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      SOAP_StopRealPlay(user, live);
      const int32_t h = live->lPlayHandle;
      SDK_ReleaseLiveCB(live);
      SDK_DelLiveCB(h);
    }
    SOAP_Logout(user);
  }
  SDK_DelUserCB(user);
  SDK_ReleaseUserCB(user);
  return ms;
}

double ffmpeg_first_picture(uint16_t rtsp_port) {
  const auto t0 = Clock::now();
  const int rc = pelora::testing::run({"ffmpeg", "-v", "error", "-rtsp_transport", "tcp", "-i",
                                       "rtsp://admin:admin@127.0.0.1:" + std::to_string(rtsp_port) + "/live",
                                       "-frames:v", "1", "-f", "null", "-"});
  return rc == 0 ? std::chrono::duration<double, std::milli>(Clock::now() - t0).count() : -1;
}

}  // namespace

int main(int argc, char** argv) {
  pelora::bench::answer_help(argc, argv, "(no options)",
                             "The SOAP device path against the simulated camera and GStreamer's RTSP server: login "
                             "to first picture beside ffmpeg, and Notify messages per second.");
  pelora::camsim::Config config;
  config.stream_uri = "rtsp://127.0.0.1:554/live";
  pelora::camsim::Simulator cam(config);
  std::string error;
  if (!cam.start(error)) {
    std::fprintf(stderr, "camera: %s\n", error.c_str());
    return 1;
  }
  pelora::testing::TempDir dir;
  const uint16_t rtsp_port = pelora::testing::free_port(SOCK_STREAM);
  pelora::testing::Process gst({"/usr/bin/python3", PELORA_GST_SERVER, "--port", std::to_string(rtsp_port), "--path",
                                "/live", "--user", "admin", "--password", "admin", "--timeout", "60", "--auth",
                                "digest", "--shared", "--video-only"},
                               dir.file("gst.log"));
  if (!pelora::testing::wait_until(
          [&] { return pelora::testing::read_file(dir.file("gst.log")).find("READY") != std::string::npos; }, 20s)) {
    std::fprintf(stderr, "GStreamer RTSP server did not start\n");
    return 1;
  }
  SDK_AllocContext();
  SDK_InitCommon();
  XPlayer_Init();
  SDK_SetPlayPortHooks(XPlayer_GetPort, XPlayer_FreePort);
  if (SOAP_Init() != 0) return 1;
  for (auto& sink : SDK_GetContext()->pfnLogSink) sink = [](uint32_t, const char*, uint32_t, const char*) {};

  std::vector<double> ours, theirs;
  for (int i = 0; i < 5; i++) {
    ours.push_back(soap_first_picture(cam.port(), rtsp_port));
    theirs.push_back(ffmpeg_first_picture(rtsp_port));
  }
  const double a = median(ours), b = median(theirs);
  std::printf("SOAP_Login to first decoded picture: median %.1f ms (runs:", a);
  for (double v : ours) std::printf(" %.0f", v);
  std::printf(")\nffmpeg first decoded picture, same URL: median %.1f ms (runs:", b);
  for (double v : theirs) std::printf(" %.0f", v);
  std::printf(")\nratio ours/ffmpeg: %.2f\n", b > 0 ? a / b : 0.0);

  // Notify throughput.
  SYRVEX_SetAlarmCallBack(on_alarm);
  UserCB* user = nullptr;
  SDK_AddUserCB(&user);
  user->u32Protocol = SDK_PROTOCOL_SOAP;
  tagSYRVEXDeviceInfo info{};
  if (SOAP_Login("127.0.0.1", cam.port(), "admin", "admin", user, &info) <= 0 || SOAP_SubscribeAlarm(user) != 0) {
    std::fprintf(stderr, "subscription failed\n");
    return 1;
  }
  const std::string cmd = "notify " + std::to_string(user->pstSoap->u32SubscribeId) + " tns1:VideoSource/MotionAlarm 1 1";
  const int n = 500;
  int ok = 0;
  const auto t0 = Clock::now();
  for (int i = 0; i < n; i++) ok += cam.command(cmd) == "status 202\n" ? 1 : 0;
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("Notify: %d of %d accepted, %.0f messages/s (%llu alarm callbacks)\n", ok, n, ok / s,
              static_cast<unsigned long long>(g_alarms.load()));
  SOAP_UnsubscribeAlarm(user);
  MW_SDK_EVENT_StopServer();
  cam.stop();
  return 0;
}
