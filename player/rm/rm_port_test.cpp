// The client's media into the player's play ports, as the VMS SDK wires them:
// over TCP the data callback feeds an input-stream port; over UDP a network
// port receives on the client port named in SETUP. Decoded pictures and PCM
// come out of the ports' decode callbacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>

#include "player/core/player_sdk_func.h"
#include "player/rm/rm_test_util.h"

using namespace rmtest;
using pelora::testing::wait_until;
using namespace std::chrono_literals;

namespace {

// feed_port gets no user pointer, so it finds the port through this global.
std::atomic<SN_PORT> g_port{0};
std::atomic<uint32_t> g_bad_type{0};

// What a port's source-data callback saw; the user word is the counter.
int on_source(SN_PORT, const uint8_t* p, uint32_t len, uint32_t type, void* user, uint32_t) {
  // Any source type other than RTP is counted here, and the tests expect a count of zero.
  if (type != SN_STREAM_RTP) ++g_bad_type;
  static_cast<RtpCount*>(user)->add(p, len);
  return 0;
}

// What the port's decode callbacks delivered.
struct Decoded {
  // Atomic because the decode callbacks run on player threads while the test thread polls these
  // values in wait_until.
  std::atomic<int> pictures{0}, width{0}, height{0};
  std::atomic<uint64_t> pcm_bytes{0};
  std::atomic<int> peak{0};
};

int on_picture(SN_PORT, SN_PICTURE_DATA_S* pic, void* user, uint32_t) {
  auto* d = static_cast<Decoded*>(user);
  // Only the last picture's size is kept; the tests expect every picture to be 320×240.
  d->width = static_cast<int>(pic->width);
  d->height = static_cast<int>(pic->height);
  ++d->pictures;
  return 0;
}

int on_wave(SN_PORT, SN_WAVE_DATA_S* w, void* user, uint32_t) {
  auto* d = static_cast<Decoded*>(user);
  d->pcm_bytes += w->length;
  const int16_t* s = reinterpret_cast<const int16_t*>(w->data);
  // The PCM is read as 16-bit samples, so length / 2 of them; the peak is the largest absolute
  // sample value.
  for (uint32_t i = 0; i < w->length / 2; ++i) d->peak = std::max<int>(d->peak, std::abs(s[i]));
  return 0;
}

// Registers the decode callbacks on a port.
void watch_decoding(SN_PORT port, Decoded* d) {
  // ASSERT inside a void helper only returns from the helper, so a failed registration does not
  // end the test on its own.
  ASSERT_EQ(SNPlayer_SetDecodeVideoMediaDataCB(port, on_picture, 1, d), 1);
  ASSERT_EQ(SNPlayer_SetDecodeAudioMediaDataCB(port, on_wave, 1, d), 1);
}

// The VMS SDK's data callback: every interleaved payload into the port.
void feed_port(uint64_t, uint8_t* p, uint32_t len) { SNPlayer_InputMediaData(g_port, p, len); }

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
  // An input-stream port receives its data through SNPlayer_InputMediaData, which feed_port calls.
  ASSERT_EQ(SNPlayer_OpenInputStream(port, nullptr, 0), 1) << SNPlayer_GetLastError();
  RtpCount g_src;
  ASSERT_EQ(SNPlayer_SetSourceMediaDataCB(port, on_source, 1, &g_src), 1);
  Decoded dec;
  watch_decoding(port, &dec);

  uint64_t n = 99;
  char sid[64] = "";
  const std::string url = server.url("admin:secret");
  // RM_STREAM_RTP_TCP together with feed_port as the data callback sends each interleaved payload
  // to the port.
  ASSERT_EQ(QDRP_RM_StartStreamEx(url.c_str(), RM_STREAM_RTP_TCP, "", 0, 1, 0, 0, 0, 1.0f, feed_port, 1, &n, sid), 0u);
  // Both media must arrive, more than 50 video and more than 10 audio units, within 10 s.
  EXPECT_TRUE(wait_until([&] { return g_src.video > 50 && g_src.audio > 10; }, 10s))
      << g_src.video << " " << g_src.audio;
  EXPECT_EQ(g_bad_type, 0u);
  uint32_t total = 0, lost = 0;
  // The port must have counted more than 50 packets before its loss figure means anything.
  EXPECT_TRUE(wait_until([&] { return SNPlayer_GetLostPacketRate(port, &total, &lost) == 1 && total > 50; }, 5s))
      << total;
  EXPECT_EQ(lost, 0u) << "the RTSP connection loses nothing";
  // At least 25 pictures and 16000 PCM bytes show that both decoders ran.
  EXPECT_TRUE(wait_until([&] { return dec.pictures >= 25 && dec.pcm_bytes >= 16000; }, 10s))
      << dec.pictures << " pictures, " << dec.pcm_bytes << " PCM bytes";
  EXPECT_EQ(dec.width, 320);
  EXPECT_EQ(dec.height, 240);
  // A peak above 1000 tells a tone from near-silence.
  EXPECT_GT(dec.peak, 1000) << "a sine, not silence";
  // The stream is stopped before the port is closed, so nothing more is fed into a closed port.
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
  // The same local port is opened on the player port and passed to the client as the UDP port, so
  // the server sends to where the port receives.
  const uint16_t local = pelora::testing::free_port_pair();
  ASSERT_EQ(SNPlayer_OpenNetStream(port, "127.0.0.1", local, "127.0.0.1", 0, SN_TRANSPORT_UDP), 1)
      << SNPlayer_GetLastError();
  RtpCount g_src;
  ASSERT_EQ(SNPlayer_SetSourceMediaDataCB(port, on_source, 1, &g_src), 1);
  Decoded dec;
  watch_decoding(port, &dec);

  uint64_t n = 99;
  char sid[64] = "";
  const std::string url = server.url("admin:secret");
  // No data callback is passed here: the network port takes the packets from its socket itself.
  ASSERT_EQ(QDRP_RM_StartStreamEx(url.c_str(), RM_STREAM_RTP_UDP, "", local, 1, 0, 0, 0, 1.0f, nullptr, 1, &n, sid), 0u);
  EXPECT_TRUE(wait_until([&] { return g_src.video > 50 && g_src.audio > 10; }, 10s))
      << g_src.video << " " << g_src.audio;
  EXPECT_EQ(g_bad_type, 0u);
  EXPECT_TRUE(wait_until([&] { return dec.pictures >= 25 && dec.pcm_bytes >= 16000; }, 10s))
      << dec.pictures << " pictures, " << dec.pcm_bytes << " PCM bytes";
  EXPECT_EQ(dec.width, 320);
  EXPECT_GT(dec.peak, 1000);
  EXPECT_EQ(QDRP_RM_StopStream(n), 0u);
  // The network stream closes before the port is freed, in the same order as the TCP test.
  EXPECT_EQ(SNPlayer_CloseNetStream(port), 1);
  SNPlayer_FreePort(port);
}
