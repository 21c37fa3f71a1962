// The SOAP live path's RTSP glue against GStreamer's RTSP server: Digest with
// a realm over 15 characters and a password holding '@', ':' and '/', link
// mode 1 (interleaved, fed into an input port) and 0 (UDP received by the
// port itself), decoded pictures on the device SDK's play ports, handles 1
// and 2, and TEARDOWN on stop.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <mutex>
#include <string>

#include "common/testing/test_support.h"
#include "devsdk/src/play/xplayer.h"
#include "devsdk/src/sdk_context.h"
#include "devsdk/src/sdk_lists.h"
#include "devsdk/src/soap/rm/mw_sdk_xp.h"
#include "devsdk/src/soap/rm/wqr_rm_ex.h"
#include "player/rm/rm_test_util.h"

using pelora::testing::wait_until;
using namespace std::chrono_literals;

namespace {

std::atomic<uint32_t> g_pictures[XP_MAX_PORTS];
int32_t on_picture(uint32_t port, XP_PICTURE_DATA_S* pic, int32_t, uint32_t) {
  if (port < XP_MAX_PORTS && pic && pic->ulWidth == 320 && pic->ulHeight == 240) ++g_pictures[port];
  return 0;
}

std::mutex g_mu;
std::vector<std::string> g_lines;
void on_log(uint32_t level, uint32_t, const char*, uint32_t, const char* text) {
  std::lock_guard<std::mutex> g(g_mu);
  g_lines.push_back(std::to_string(level) + " " + text);
}

std::string lines() {
  std::lock_guard<std::mutex> g(g_mu);
  std::string all;
  for (const auto& l : g_lines) all += l + "\n";
  return all;
}

// The SDK's context, play ports and RTSP glue, once per process.
bool init_glue() {
  static const bool done = [] {
    SDK_AllocContext();
    if (SDK_InitCommon() != 0 || XPlayer_Init() != 0 || MW_SDK_XP_SetLogCB(on_log) != 0 || MW_SDK_XP_Init() != 0)
      return false;
    SDK_SetPlayPortHooks(XPlayer_GetPort, XPlayer_FreePort);
    return true;
  }();
  return done;
}

}  // namespace

TEST(XrmGst, LiveViewOverTcpAndUdpIntoPlayPorts) {
  REQUIRE_GST();
  ASSERT_TRUE(init_glue());
  const std::string password = "p@ss:w/rd";
  // GStreamer takes SETUP without DESCRIBE only on the aggregate URL of a
  // media with one stream (and PLAY only there): the camera hands out
  // "rtsp://host:port/live" for a video-only media.
  rmtest::GstServer server("admin", password, 60, "digest", true, true);
  ASSERT_TRUE(server.ready()) << server.log();
  // The credentials ride percent-encoded in the URL.
  const std::string url = server.url("admin:p%40ss%3Aw%2Frd");

  UserCB* user = nullptr;
  ASSERT_EQ(SDK_AddUserCB(&user), 0u);
  for (uint32_t link : {1u, 0u}) {
    SCOPED_TRACE(link);
    LiveNode* live = nullptr;
    ASSERT_EQ(SDK_AddLiveCB(user, &live), 0u);
    live->u32LinkMode = link;
    live->lRtspSessionNo = -1;
    live->u32LocalAddr = INADDR_LOOPBACK;
    const uint32_t port = live->u32PlayPort;
    ASSERT_EQ(XPlayer_SetDecodeVideoMediaDataCB(port, on_picture, 1, 0), 0u);
    uint16_t local = 0;
    if (link == 1) {
      ASSERT_EQ(XPlayer_OpenInputStream(port, nullptr, 0), 0u);
    } else {
      local = static_cast<uint16_t>(pelora::testing::free_port(SOCK_DGRAM) & ~1u);
      live->u32LocalPort = local;
    }
    ASSERT_EQ(MW_SDK_XP_StartStream(url.c_str(), link == 0 ? "127.0.0.1" : "", local, 0, live), 0u)
        << server.log() << lines();
    EXPECT_EQ(live->lPlayHandle, link == 1 ? 1 : 2);
    EXPECT_NE(live->szRtspSessionId[0], '\0');
    EXPECT_GE(live->lRtspSessionNo, 0);
    ASSERT_EQ(MW_SDK_XP_StartPlay(live), 0u);
    EXPECT_TRUE(wait_until([&] { return g_pictures[port].load() >= 10; }, 20s)) << g_pictures[port].load();
    const int teardowns = server.count("REQ TEARDOWN");
    EXPECT_EQ(MW_SDK_XP_StopStream(live), 0u);
    EXPECT_EQ(server.count("REQ TEARDOWN"), teardowns + 1);
    EXPECT_EQ(MW_SDK_XP_StopPlay(live), 0u);
  }
  EXPECT_EQ(server.count("REQ DESCRIBE"), 0);
  EXPECT_EQ(server.count("REQ SETUP"), 2);
  // Log routing: RTSP detail lines (level 1) are dropped on the way, errors
  // and information pass; no line shows the password.
  std::lock_guard<std::mutex> g(g_mu);
  bool info = false;
  for (const auto& l : g_lines) {
    EXPECT_EQ(l.find("p%40ss"), std::string::npos) << l;
    EXPECT_EQ(l.find(password), std::string::npos) << l;
    EXPECT_NE(l.substr(0, 2), "1 ") << l;
    info = info || l.find("XOVRA_RM_StartStream Done=0") != std::string::npos;
  }
  EXPECT_TRUE(info);
}

namespace {

// The live view that the raw-data callback of its own port stops, as an app
// does from SYRVEX_StopRealPlay, and what the stop answered.
std::atomic<LiveNode*> g_stop_live{nullptr};
std::atomic<int> g_stop_calls{0};
std::atomic<uint32_t> g_stop_result{~0u};
std::atomic<bool> g_stop_returned{false};
std::atomic<uint32_t> g_packets[XP_MAX_PORTS];

int32_t stop_own_live(uint32_t port, uint8_t*, uint32_t, uint32_t, intptr_t, intptr_t) {
  ++g_packets[port];
  LiveNode* live = g_stop_live.load();
  if (live == nullptr || live->u32PlayPort != port || g_stop_calls++ != 0) return 0;
  MW_SDK_XP_StopPlay(live);
  g_stop_result = MW_SDK_XP_StopStream(live);
  g_stop_returned = true;
  return 0;
}

int32_t count_packet(uint32_t port, uint8_t*, uint32_t, uint32_t, intptr_t, intptr_t) {
  ++g_packets[port];
  return 0;
}

}  // namespace

// Interleaved media reaches the raw-data callbacks on the RTSP client's one
// receive thread. A live view stopped from inside its own callback stops in
// the time a stop takes, with its TEARDOWN answered, and the other live view
// on the same receive thread keeps getting its packets.
TEST(XrmGst, StopFromInsideTheRawDataCallbackLeavesTheOtherStreamFlowing) {
  REQUIRE_GST();
  ASSERT_TRUE(init_glue());
  rmtest::GstServer server("admin", "pw", 60, "digest", true, true);
  ASSERT_TRUE(server.ready()) << server.log();
  const std::string url = server.url("admin:pw");
  UserCB* user = nullptr;
  ASSERT_EQ(SDK_AddUserCB(&user), 0u);
  LiveNode* lives[2] = {nullptr, nullptr};
  for (LiveNode*& live : lives) {
    ASSERT_EQ(SDK_AddLiveCB(user, &live), 0u);
    live->u32LinkMode = 1;
    live->lRtspSessionNo = -1;
    live->u32LocalAddr = INADDR_LOOPBACK;
    g_packets[live->u32PlayPort] = 0;
    ASSERT_EQ(XPlayer_OpenInputStream(live->u32PlayPort, nullptr, 0), 0u);
  }
  LiveNode* const stopped = lives[0];
  LiveNode* const other = lives[1];
  ASSERT_EQ(XPlayer_SetSourceMediaDataCB(stopped->u32PlayPort, stop_own_live, 1, 0), 0u);
  ASSERT_EQ(XPlayer_SetSourceMediaDataCB(other->u32PlayPort, count_packet, 1, 0), 0u);
  ASSERT_EQ(MW_SDK_XP_StartStream(url.c_str(), "", 0, 0, other), 0u) << server.log() << lines();
  ASSERT_EQ(MW_SDK_XP_StartPlay(other), 0u);
  ASSERT_TRUE(wait_until([&] { return g_packets[other->u32PlayPort].load() >= 5; }, 20s));
  ASSERT_EQ(MW_SDK_XP_StartStream(url.c_str(), "", 0, 0, stopped), 0u) << server.log() << lines();
  ASSERT_EQ(MW_SDK_XP_StartPlay(stopped), 0u);
  // Armed once the start returned: media may come before it does.
  g_stop_live = stopped;

  if (!wait_until([&] { return g_stop_returned.load(); }, 15s)) {
    // The receive thread is stuck inside the callback; nothing could end it.
    ADD_FAILURE() << "the stop inside the callback never returned; " << g_stop_calls.load() << " calls";
    std::abort();
  }
  EXPECT_EQ(g_stop_result.load(), 0u) << lines();
  EXPECT_TRUE(wait_until([&] { return server.count("REQ TEARDOWN") == 1; }, 5s)) << server.log();
  // The other view still flows: five more packets come, promptly.
  const uint32_t before = g_packets[other->u32PlayPort].load();
  EXPECT_TRUE(wait_until([&] { return g_packets[other->u32PlayPort].load() >= before + 5; }, 5s))
      << g_packets[other->u32PlayPort].load() - before << " packets after the stop";
  EXPECT_EQ(MW_SDK_XP_StopStream(other), 0u);
  EXPECT_EQ(MW_SDK_XP_StopPlay(other), 0u);
  g_stop_live = nullptr;
}
