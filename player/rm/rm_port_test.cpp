// The client's media into the player's play ports, as the VMS SDK wires them:
// over TCP the data callback feeds an input-stream port; over UDP a network
// port receives on the client port named in SETUP.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "player/core/player_sdk_func.h"
#include "player/rm/rm_test_util.h"

using namespace rmtest;
using pelora::testing::wait_until;
using namespace std::chrono_literals;

namespace {

std::atomic<SN_PORT> g_port{0};
std::atomic<uint32_t> g_bad_type{0};

// What a port's source-data callback saw; the user word is the counter.
int on_source(SN_PORT, const uint8_t* p, uint32_t len, uint32_t type, void* user, uint32_t) {
  if (type != SN_STREAM_RTP) ++g_bad_type;
  static_cast<RtpCount*>(user)->add(p, len);
  return 0;
}

// The VMS SDK's data callback: every interleaved payload into the port.
void feed_port(uint64_t, uint8_t* p, uint32_t len) { SNPlayer_InputMediaData(g_port, p, len); }

#define REQUIRE_GST()                                                       \
  do {                                                                      \
    if (!gst_available()) GTEST_SKIP() << "GStreamer RTSP server missing"; \
  } while (0)

}  // namespace

TEST(RmPlayerPort, TcpIntoInputStreamPort) {
  REQUIRE_GST();
  GstServer server("admin", "secret", 30);
  ASSERT_TRUE(server.ready()) << server.log();
  ASSERT_EQ(SNPlayer_Init(), 1);
  init_client();
  SN_PORT port = 0;
  ASSERT_EQ(SNPlayer_AllocPort(&port), 1);
  g_port = port;
  ASSERT_EQ(SNPlayer_OpenInputStream(port, nullptr, 0), 1) << SNPlayer_GetLastError();
  RtpCount g_src;
  ASSERT_EQ(SNPlayer_SetSourceMediaDataCB(port, on_source, 1, &g_src), 1);

  uint64_t n = 99;
  char sid[64] = "";
  const std::string url = server.url("admin:secret");
  ASSERT_EQ(QDRP_RM_StartStreamEx(url.c_str(), RM_STREAM_RTP_TCP, "", 0, 1, 0, 0, 0, 1.0f, feed_port, 1, &n, sid), 0u);
  EXPECT_TRUE(wait_until([&] { return g_src.video > 50 && g_src.audio > 10; }, 10s))
      << g_src.video << " " << g_src.audio;
  EXPECT_EQ(g_bad_type, 0u);
  uint32_t total = 0, lost = 0;
  EXPECT_TRUE(wait_until([&] { return SNPlayer_GetLostPacketRate(port, &total, &lost) == 1 && total > 50; }, 5s))
      << total;
  EXPECT_EQ(lost, 0u) << "the RTSP connection loses nothing";
  EXPECT_EQ(QDRP_RM_StopStream(n), 0u);
  EXPECT_EQ(SNPlayer_CloseInputStream(port), 1);
  SNPlayer_FreePort(port);
}

TEST(RmPlayerPort, UdpIntoNetworkPort) {
  REQUIRE_GST();
  GstServer server("admin", "secret", 30);
  ASSERT_TRUE(server.ready()) << server.log();
  ASSERT_EQ(SNPlayer_Init(), 1);
  init_client();
  SN_PORT port = 0;
  ASSERT_EQ(SNPlayer_AllocPort(&port), 1);
  const uint16_t local = pelora::testing::free_port_pair();
  ASSERT_EQ(SNPlayer_OpenNetStream(port, "127.0.0.1", local, "127.0.0.1", 0, SN_TRANSPORT_UDP), 1)
      << SNPlayer_GetLastError();
  RtpCount g_src;
  ASSERT_EQ(SNPlayer_SetSourceMediaDataCB(port, on_source, 1, &g_src), 1);

  uint64_t n = 99;
  char sid[64] = "";
  const std::string url = server.url("admin:secret");
  ASSERT_EQ(QDRP_RM_StartStreamEx(url.c_str(), RM_STREAM_RTP_UDP, "", local, 1, 0, 0, 0, 1.0f, nullptr, 1, &n, sid), 0u);
  EXPECT_TRUE(wait_until([&] { return g_src.video > 50 && g_src.audio > 10; }, 10s))
      << g_src.video << " " << g_src.audio;
  EXPECT_EQ(g_bad_type, 0u);
  EXPECT_EQ(QDRP_RM_StopStream(n), 0u);
  EXPECT_EQ(SNPlayer_CloseNetStream(port), 1);
  SNPlayer_FreePort(port);
}
