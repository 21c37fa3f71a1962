// The RTSP client against a real server: GStreamer's RTSP server with H.264
// video, G.711 u-law audio, Digest authentication and a short session
// time-out.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "common/clock.h"
#include "player/rm/rm_internal.h"
#include "player/rm/rm_media_decoder.h"
#include "player/rm/rm_test_util.h"

using namespace rmtest;
using pelora::testing::wait_until;
using namespace std::chrono_literals;

namespace {

// Per session slot (init_client's 8): a number carries its slot's generation too.
RtpCount g_rtp[8];
void on_data(uint64_t n, uint8_t* p, uint32_t len) { g_rtp[n % 8].add(p, len); }

// Moves the manual clock on while real time passes, as a keep-alive test needs.
void run_clock(pelora::ManualClock& clk, std::chrono::milliseconds real, int64_t step_ms) {
  const auto end = std::chrono::steady_clock::now() + real;
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(250ms);
    clk.advance(step_ms);
  }
}

}  // namespace

// Digest login with a password holding '@', ':' and '/', both tracks over the
// RTSP connection, OPTIONS keep-alive, TEARDOWN.
TEST(RmGst, TcpDigestKeepAliveAndTeardown) {
  REQUIRE_GST();
  GstServer server("admin", "p@ss:w/rd", 2);
  ASSERT_TRUE(server.ready()) << server.log();
  static pelora::ManualClock clk;  // outlives the client's threads
  pelora::ScopedClock scoped(clk);
  init_client();

  uint64_t n = 99;
  char sid[64] = "";
  const std::string url = server.url("admin:p%40ss%3Aw%2Frd");
  ASSERT_EQ(QDRP_RM_StartStreamEx(url.c_str(), RM_STREAM_RTP_TCP, "", 0, 1, 0, 0, 0, 1.0f, on_data, 1, &n, sid), 0u)
      << server.log();
  EXPECT_GT(std::strlen(sid), 8u);
  RtpCount& rtp = g_rtp[n % 8];
  ASSERT_TRUE(wait_until([&] { return rtp.video > 20 && rtp.audio > 5; }, 10s)) << rtp.video << " " << rtp.audio;
  EXPECT_EQ(server.count("REQ SETUP " + server.url("") + "/stream=0"), 1) << server.log();
  EXPECT_EQ(server.count("REQ SETUP " + server.url("") + "/stream=1"), 1);

  // OPTIONS every 10 s of the client's clock (here 1 s of real time) are
  // answered and the session stays.
  run_clock(clk, 5000ms, 2500);
  EXPECT_GE(server.count("REQ OPTIONS"), 4) << server.log();
  EXPECT_EQ(server.count("SESSION-REMOVED"), 0) << server.log();
  const uint64_t before = rtp.video;
  ASSERT_TRUE(wait_until([&] { return rtp.video > before + 10; }, 5s)) << "media stopped";
  EXPECT_EQ(pelora::rm::engine_state(n), static_cast<uint32_t>(WQR_SESSION_PLAYING)) ;

  EXPECT_EQ(QDRP_RM_StopStream(n), 0u);
  EXPECT_EQ(server.count("REQ TEARDOWN"), 1);
  EXPECT_EQ(pelora::rm::engine_state(n), static_cast<uint32_t>(WQR_SESSION_IDLE));
  EXPECT_TRUE(wait_until([&] { return server.count("SESSION-REMOVED") == 1; }, 5s));
  EXPECT_FALSE(log_contains("p@ss")) << "password reached the log";
  EXPECT_FALSE(log_contains("p%40ss"));
  EXPECT_TRUE(log_contains("Authorization: ***"));
}

TEST(RmGst, WrongPasswordFailsOnceAndFreesTheSlot) {
  REQUIRE_GST();
  GstServer server("admin", "secret", 30);
  ASSERT_TRUE(server.ready()) << server.log();
  init_client();
  uint64_t n = 99;
  char sid[64] = "";
  const std::string url = server.url("admin:wrong");
  // Shake error, not a time-out's result: the start ended on the server's refusals.
  EXPECT_EQ(QDRP_RM_StartStreamEx(url.c_str(), RM_STREAM_RTP_TCP, "", 0, 1, 0, 0, 0, 1.0f, on_data, 1, &n, sid),
            static_cast<uint32_t>(WQR_COMMON_SHAKE_ERROR));
  EXPECT_LE(server.count("REQ DESCRIBE"), 3) << "bounded retries";
  EXPECT_EQ(server.count("REQ SETUP"), 0);
  for (uint64_t i = 0; i < 8; ++i) EXPECT_EQ(pelora::rm::engine_state(i), static_cast<uint32_t>(WQR_SESSION_IDLE));
}

// Receives RTP on a UDP port of 127.0.0.1.
class UdpSink {
 public:
  UdpSink() : port_(pelora::testing::free_port_pair()) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    rx_ = std::thread([this] {
      uint8_t buf[2048];
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
          const ssize_t k = ::recv(fd_, buf, sizeof buf, 0);
          if (k > 0) {
            rtp.add(buf, static_cast<uint32_t>(k));
            if (MediaDecoder* d = decoder.load()) d->feed(buf, static_cast<uint32_t>(k));
          }
        }
      }
    });
  }
  ~UdpSink() {
    stop_ = true;
    rx_.join();
    ::close(fd_);
  }
  bool bound() const { return bound_; }
  uint16_t port() const { return port_; }
  RtpCount rtp;
  std::atomic<MediaDecoder*> decoder{nullptr};

 private:
  uint16_t port_;
  int fd_ = -1;
  bool bound_ = false;
  std::atomic<bool> stop_{false};
  std::thread rx_;
};

// RTP over UDP: both tracks arrive at the client port named in SETUP, and
// OPTIONS keep the session past the server's time-out (over UDP the server
// expires a session that hears nothing).
TEST(RmGst, UdpBothTracksAndKeepAlivePastTheSessionTimeout) {
  REQUIRE_GST();
  GstServer server("admin", "secret", 2);
  ASSERT_TRUE(server.ready()) << server.log();
  static pelora::ManualClock clk;
  pelora::ScopedClock scoped(clk);
  init_client();
  UdpSink sink;
  ASSERT_TRUE(sink.bound());
  uint64_t n = 99;
  char sid[64] = "";
  const std::string url = server.url("admin:secret");
  ASSERT_EQ(QDRP_RM_StartStreamEx(url.c_str(), RM_STREAM_RTP_UDP, "", sink.port(), 1, 0, 0, 0, 1.0f, nullptr, 1, &n, sid),
            0u)
      << server.log();
  EXPECT_TRUE(wait_until([&] { return sink.rtp.video > 20 && sink.rtp.audio > 5; }, 10s))
      << sink.rtp.video << " " << sink.rtp.audio;
  run_clock(clk, 5000ms, 2500);
  EXPECT_GE(server.count("REQ OPTIONS"), 4) << server.log();
  EXPECT_EQ(server.count("SESSION-REMOVED"), 0) << server.log();
  const uint64_t before = sink.rtp.video;
  EXPECT_TRUE(wait_until([&] { return sink.rtp.video > before + 10; }, 5s)) << "media stopped";
  EXPECT_EQ(QDRP_RM_StopStream(n), 0u);
  EXPECT_EQ(server.count("REQ TEARDOWN"), 1);
  EXPECT_EQ(pelora::rm::engine_state(n), static_cast<uint32_t>(WQR_SESSION_IDLE));
}

// The same session without keep-alive (keep-stream ANNOUNCE instead) is
// dropped by the server: the test above does not pass by accident.
TEST(RmGst, UdpWithoutKeepAliveTheServerDropsTheSession) {
  REQUIRE_GST();
  GstServer server("admin", "secret", 2);
  ASSERT_TRUE(server.ready()) << server.log();
  static pelora::ManualClock clk;
  pelora::ScopedClock scoped(clk);
  init_client();
  UdpSink sink;
  uint64_t n = 99;
  char sid[64] = "";
  const std::string url = server.url("admin:secret");
  ASSERT_EQ(QDRP_RM_StartStreamEx(url.c_str(), RM_STREAM_RTP_UDP, "", sink.port(), 0, 0, 0, 0, 1.0f, nullptr, 1, &n, sid),
            0u);
  EXPECT_EQ(pelora::rm::engine_state(n), static_cast<uint32_t>(WQR_SESSION_PLAYING_NOKEEPALIVE));
  EXPECT_TRUE(wait_until([&] { return server.count("SESSION-REMOVED") == 1; }, 10s)) << server.log();
  EXPECT_EQ(server.count("REQ OPTIONS"), 0);
  // The server no longer knows the session: its TEARDOWN answer is dropped
  // and the stop ends by time-out.
  uint32_t stop_result = 0;
  std::thread stopper([&] { stop_result = QDRP_RM_StopStream(n); });
  // The clock moves on until the session is idle; the stop's own wait ends
  // by then as well, so the join cannot hang.
  EXPECT_TRUE(wait_until(
      [&] {
        if (pelora::rm::engine_state(n) == WQR_SESSION_IDLE) return true;
        clk.advance(200);
        return false;
      },
      30s, 20ms));
  stopper.join();
  EXPECT_EQ(stop_result, static_cast<uint32_t>(WQR_COMMON_NET_TIMEOUT));
}

// What the player does with the client's media: H.264 pictures and G.711 PCM
// decoded by the player's own frame assembly and codec wrappers, over the
// RTSP connection and over UDP.
std::atomic<MediaDecoder*> g_decoder{nullptr};  // set by the test, read by the receive thread
void on_data_decode(uint64_t, uint8_t* p, uint32_t len) {
  if (MediaDecoder* d = g_decoder.load()) d->feed(p, len);
}

TEST(RmGst, DecodedPicturesAndPcm) {
  REQUIRE_GST();
  GstServer server("admin", "secret", 30);
  ASSERT_TRUE(server.ready()) << server.log();
  init_client();
  const std::string url = server.url("admin:secret");
  {
    MediaDecoder dec;
    g_decoder = &dec;
    uint64_t n = 99;
    char sid[64] = "";
    ASSERT_EQ(QDRP_RM_StartStreamEx(url.c_str(), RM_STREAM_RTP_TCP, "", 0, 1, 0, 0, 0, 1.0f, on_data_decode, 1, &n, sid),
              0u);
    EXPECT_TRUE(wait_until([&] { return dec.pictures >= 25 && dec.pcm_bytes >= 16000; }, 15s))
        << dec.pictures << " pictures, " << dec.pcm_bytes << " PCM bytes";
    EXPECT_EQ(QDRP_RM_StopStream(n), 0u);
    g_decoder = nullptr;
    EXPECT_EQ(dec.width, 320);
    EXPECT_EQ(dec.height, 240);
    EXPECT_GE(dec.textured, dec.pictures - 1);
    EXPECT_GT(dec.peak, 1000) << "a sine, not silence";
  }
  {
    MediaDecoder dec;
    UdpSink sink;
    sink.decoder = &dec;
    uint64_t n = 99;
    char sid[64] = "";
    ASSERT_EQ(QDRP_RM_StartStreamEx(url.c_str(), RM_STREAM_RTP_UDP, "", sink.port(), 1, 0, 0, 0, 1.0f, nullptr, 1, &n, sid),
              0u);
    EXPECT_TRUE(wait_until([&] { return dec.pictures >= 25 && dec.pcm_bytes >= 16000; }, 15s))
        << dec.pictures << " pictures, " << dec.pcm_bytes << " PCM bytes";
    EXPECT_EQ(QDRP_RM_StopStream(n), 0u);
    EXPECT_EQ(dec.width, 320);
    EXPECT_GT(dec.peak, 1000);
  }
}
