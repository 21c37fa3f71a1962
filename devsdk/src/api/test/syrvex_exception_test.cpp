// The app's exception callback may call the SDK: from inside it the app
// stops a stream and starts one again, and each call takes its usual time,
// whatever noticed the exception (a live or a playback port whose media
// connection failed, a camera's RTSP session that ended). Against the
// simulated recorder and camera; one SYRVEX_Init for the process.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>

#include "common/port_range.h"
#include "common/testing/test_support.h"
#include "devsdk/include/syrvex_sdk.h"
#include "devsdk/src/api/sdk_api.h"
#include "devsdk/src/api/test/api_peers.h"
#include "devsdk/src/play/xp_port.h"
#include "devsdk/src/sdk_context.h"
#include "devsdk/src/sdk_lists.h"
#include "devsdk/src/soap/SOAP_IF.h"
#include "devsdk/src/soap/mw_sdk_scramble_settings.h"
#include "player/rm/rm_fake_server.h"

namespace {

using namespace std::chrono_literals;
using pelora::apitest::kPassword;
using pelora::apitest::Recorder;
using pelora::testing::scaled;
using pelora::testing::wait_until;

constexpr int32_t kPortOrSessionFailed = 400;
// A stop or a start on loopback takes well under a second; the waits a
// callback run on the wrong thread hangs in are 10 s.
constexpr auto kCallBound = 4s;
constexpr uint32_t kDay = 1700006400;  // 2023-11-15 00:00:00 UTC, a day with recordings

class SdkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(pelora::apitest::start_sdk(true)); }
  void TearDown() override { SDK_Cleanup(); }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SdkEnvironment);

// One SDK call made from inside the callback.
struct Call {
  int32_t result = -2;
  std::chrono::milliseconds took{0};
};

// What the callback does once for the stream it waits for, and what came
// of it. Shared with the callback: a callback that comes late still finds it.
struct Reaction {
  std::function<void(Reaction&)> act;
  int32_t handle = 0;
  Call stop, start;
  bool done = false;
};

std::mutex g_mu;
std::shared_ptr<Reaction> g_armed;

template <class F>
Call timed(F call) {
  const auto t0 = std::chrono::steady_clock::now();
  Call c;
  c.result = call();
  c.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  return c;
}

void OnException(int32_t type, int32_t, int32_t handle, void*) {
  std::shared_ptr<Reaction> r;
  {
    std::lock_guard<std::mutex> l(g_mu);
    if (type != kPortOrSessionFailed || g_armed == nullptr || g_armed->handle != handle) return;
    r = std::move(g_armed);
  }
  Reaction copy;
  copy.handle = r->handle;
  r->act(copy);  // no lock of the test held: the calls may take their time
  std::lock_guard<std::mutex> l(g_mu);
  r->stop = copy.stop;
  r->start = copy.start;
  r->done = true;
}

std::shared_ptr<Reaction> arm(int32_t handle, std::function<void(Reaction&)> act) {
  auto r = std::make_shared<Reaction>();
  r->handle = handle;
  r->act = std::move(act);
  std::lock_guard<std::mutex> l(g_mu);
  g_armed = r;
  return r;
}

bool done(const std::shared_ptr<Reaction>& r) {
  std::lock_guard<std::mutex> l(g_mu);
  return r->done;
}

std::atomic<int> g_media{0};
int32_t OnRaw(int32_t, uint8_t*, uint32_t, uint32_t, void*, void*) {
  ++g_media;
  return 0;
}
int32_t OnFrame(int32_t, XP_PARSE_VIDEO_DATA_S*, uint32_t, uint32_t) {
  ++g_media;
  return 0;
}

tagSYRVEXPreviewInfo preview(uint32_t channel) {
  tagSYRVEXPreviewInfo p{};
  p.dwChannelID = channel;
  p.dwStreamType = 1;
  p.dwLinkMode = 1;  // media over TCP: the test can end the connection under the port
  p.dwStartDelay = 300;
  p.dwPacketBufNum = 500;
  return p;
}

tagSYRVEXTime local_time(uint32_t secs) {
  const time_t t = secs;
  tm lt{};
  localtime_r(&t, &lt);
  return {static_cast<uint32_t>(lt.tm_year + 1900), static_cast<uint32_t>(lt.tm_mon + 1),
          static_cast<uint32_t>(lt.tm_mday), static_cast<uint32_t>(lt.tm_hour), static_cast<uint32_t>(lt.tm_min),
          static_cast<uint32_t>(lt.tm_sec)};
}

tagSYRVEXPlayBackCond playback() {
  tagSYRVEXPlayBackCond c{};
  c.stBeginTime = local_time(kDay + 3600);
  c.stEndTime = local_time(kDay + 7199);
  c.dwChannelID = 1;
  c.dwStreamType = 3;
  c.dwStartDelay = 300;
  c.dwPacketBufNum = 500;
  return c;
}

int32_t login(uint16_t http_port) {
  tagSYRVEXDeviceInfo info{};
  return SYRVEX_Login("127.0.0.1", http_port, "admin", kPassword, &info);
}

// The media connection under a play port ends as a device's would.
void fail_port(uint32_t port) {
  XP_PORT_S* p = XXPlayer_GetPortInfo(port);
  ASSERT_NE(nullptr, p);
  ::shutdown(p->stNet.sock, SHUT_RD);
}

uint32_t live_port(int32_t handle) {
  LiveNode* live = nullptr;
  if (SDK_FindLiveCB(handle, &live) != 0) return XP_MAX_PORTS;
  const uint32_t port = live->u32PlayPort;
  SDK_ReleaseLiveCB(live);
  return port;
}

uint32_t vod_port(int32_t handle) {
  VodNode* vod = nullptr;
  if (SDK_FindVodCB(handle, &vod) != 0) return XP_MAX_PORTS;
  const uint32_t port = vod->u32PlayPort;
  SDK_ReleaseVodCB(vod);
  return port;
}

void expect_in_time(const Call& c, const char* what) {
  EXPECT_LT(c.took, scaled(kCallBound)) << what << " from inside the callback";
}

// The callback's stop succeeded and its start gave a handle above
// `handles_above`, each within its normal time.
void expect_stopped_and_started(const Reaction& r, int32_t handles_above) {
  EXPECT_EQ(TRUE, r.stop.result);
  expect_in_time(r.stop, "the stop");
  EXPECT_GT(r.start.result, handles_above);
  expect_in_time(r.start, "the start");
}

}  // namespace

// A live port's receive thread notices the failure; a stop joins that
// thread, so the callback may not run on it.
TEST(SyrvexControl, ExceptionOfAFailedLivePortMayStopAndStartAgain) {
  if (!pelora::testing::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  ASSERT_EQ(TRUE, SYRVEX_SetExceptionCallBack(0, nullptr, OnException, nullptr));
  g_media = 0;
  Recorder rec;
  ASSERT_TRUE(rec.ok());
  const int32_t id = login(rec.http_port());
  ASSERT_GT(id, 0) << SYRVEX_GetLastError();
  tagSYRVEXPreviewInfo first = preview(1);
  const int32_t h = SYRVEX_RealPlay(id, &first, OnRaw, nullptr);
  ASSERT_GT(h, 0) << SYRVEX_GetLastError();
  ASSERT_TRUE(wait_until([] { return g_media.load() > 0; }, 20s)) << rec.sim.out();
  const auto r = arm(h, [id](Reaction& me) {
    me.stop = timed([&] { return SYRVEX_StopRealPlay(me.handle); });
    tagSYRVEXPreviewInfo again = preview(2);
    me.start = timed([&] { return SYRVEX_RealPlay(id, &again, nullptr, nullptr); });
  });
  fail_port(live_port(h));
  ASSERT_TRUE(wait_until([&] { return done(r); }, 60s));
  expect_stopped_and_started(*r, 200000000);
  EXPECT_EQ(TRUE, SYRVEX_StopRealPlay(r->start.result));
  EXPECT_EQ(TRUE, SYRVEX_Logout(id));
}

// The same for a playback port (the player's exception callback finds a
// playback record there).
TEST(SyrvexControl, ExceptionOfAFailedPlaybackPortMayStopAndStartAgain) {
  if (!pelora::testing::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  ASSERT_EQ(TRUE, SYRVEX_SetExceptionCallBack(0, nullptr, OnException, nullptr));
  g_media = 0;
  Recorder rec;
  ASSERT_TRUE(rec.ok());
  const int32_t id = login(rec.http_port());
  ASSERT_GT(id, 0) << SYRVEX_GetLastError();
  // A playback plays from the user's search.
  tagSYRVEXFindCond search{};
  search.dwChannelID = 1;
  search.dwFileType = 10;
  search.dwStreamType = 3;
  search.qwBeginSec = kDay;
  search.qwEndSec = kDay + 86399;
  ASSERT_GT(SYRVEX_FindFile(id, &search), 0) << SYRVEX_GetLastError();
  tagSYRVEXPlayBackCond cond = playback();
  const int32_t h = SYRVEX_PlayBackByTime(id, &cond);
  ASSERT_GT(h, 0) << SYRVEX_GetLastError() << "\n" << pelora::apitest::log_text();
  ASSERT_EQ(TRUE, SYRVEX_SetPlayBackParseVideoDataCB(h, OnFrame, 0));
  ASSERT_TRUE(wait_until([] { return g_media.load() > 0; }, 20s)) << rec.sim.out();
  const auto r = arm(h, [id](Reaction& me) {
    me.stop = timed([&] { return SYRVEX_StopPlayBack(me.handle); });
    tagSYRVEXPlayBackCond again = playback();
    me.start = timed([&] { return SYRVEX_PlayBackByTime(id, &again); });
  });
  fail_port(vod_port(h));
  ASSERT_TRUE(wait_until([&] { return done(r); }, 60s));
  expect_stopped_and_started(*r, 300000000);
  EXPECT_EQ(TRUE, SYRVEX_StopPlayBack(r->start.result));
  EXPECT_EQ(TRUE, SYRVEX_Logout(id));
}

// A camera's RTSP session ends (its server closed the connection): the RTSP
// engine's only thread notices it, and every RTSP stop and start waits for
// that thread's report. From inside the callback the app stops another
// camera's stream and starts one there again.
TEST(SyrvexControl, ExceptionOfAnEndedCameraSessionMayStopAndStartAgain) {
  ASSERT_EQ(TRUE, SYRVEX_SetExceptionCallBack(0, nullptr, OnException, nullptr));
  rmtest::FakeRtsp rtsp_a, rtsp_b;
  pelora::apitest::Camera cam_a(rtsp_a.port()), cam_b(rtsp_b.port());
  ASSERT_TRUE(cam_a.ok() && cam_b.ok());
  const int32_t a = login(cam_a.http_port());
  const int32_t b = login(cam_b.http_port());
  ASSERT_GT(a, 0) << SYRVEX_GetLastError() << "\n" << pelora::apitest::log_text();
  ASSERT_GT(b, 0) << SYRVEX_GetLastError();
  tagSYRVEXPreviewInfo p = preview(1);
  const int32_t ha = SYRVEX_RealPlay(a, &p, nullptr, nullptr);
  ASSERT_GT(ha, 0) << SYRVEX_GetLastError() << "\n" << pelora::apitest::log_text();
  const int32_t hb = SYRVEX_RealPlay(b, &p, nullptr, nullptr);
  ASSERT_GT(hb, 0) << SYRVEX_GetLastError();
  const auto r = arm(ha, [b, hb](Reaction& me) {
    me.stop = timed([&] { return SYRVEX_StopRealPlay(hb); });
    tagSYRVEXPreviewInfo again = preview(1);
    me.start = timed([&] { return SYRVEX_RealPlay(b, &again, nullptr, nullptr); });
  });
  rtsp_a.close_connections();
  ASSERT_TRUE(wait_until([&] { return done(r); }, 60s));
  expect_stopped_and_started(*r, 0);
  EXPECT_EQ(1, rtsp_b.count("TEARDOWN"));
  EXPECT_EQ(TRUE, SYRVEX_StopRealPlay(r->start.result));
  EXPECT_EQ(TRUE, SYRVEX_Logout(a));
  EXPECT_EQ(TRUE, SYRVEX_Logout(b));
}
