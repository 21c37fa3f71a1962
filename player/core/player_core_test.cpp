// The SNPlayer_ interface end to end: port numbers and last errors, network
// ports fed by real and simulated senders over UDP and TCP, input-stream
// ports fed packet by packet, statistics, and prompt closes.
#include <algorithm>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/testing/test_support.h"
#include "player/core/player_manager.h"
#include "player/core/player_sdk_func.h"

namespace {

using namespace std::chrono_literals;
using pelora::testing::wait_until;

std::mutex g_log_mu;
std::vector<std::string> g_log;

int capture_log(uint32_t, uint32_t, uint32_t, const char*, uint32_t, const char* text) {
  std::lock_guard<std::mutex> lock(g_log_mu);
  if (g_log.size() < 20000) g_log.emplace_back(text);
  return 0;
}

bool logged(const std::string& needle) {
  std::lock_guard<std::mutex> lock(g_log_mu);
  for (const auto& l : g_log)
    if (l.find(needle) != std::string::npos) return true;
  return false;
}

class PlayerPort : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SNPlayer_SetWriteLogCB(capture_log);
    ASSERT_EQ(SNPlayer_Init(), 1);
  }
};

// What a source-data callback saw.
struct Sink {
  std::mutex mu;
  std::vector<std::vector<uint8_t>> packets;
  std::vector<uint32_t> types;
  std::vector<int64_t> clock_ms;
  std::atomic<size_t> count{0};
  std::atomic<uint64_t> bytes{0};
  std::atomic<uint32_t> bad_args{0};
  SN_PORT expect_port = 0;
};

int on_source(SN_PORT port, const uint8_t* pkt, uint32_t len, uint32_t type, void* user, uint32_t reserved) {
  Sink* s = static_cast<Sink*>(user);
  if (port != s->expect_port || reserved != 0) ++s->bad_args;
  {
    std::lock_guard<std::mutex> lock(s->mu);
    s->packets.emplace_back(pkt, pkt + len);
    s->types.push_back(type);
    s->clock_ms.push_back(pelora::clock().now_ms());
  }
  s->bytes += len;
  ++s->count;
  return 0;
}

// A port allocated for one test and freed (closing its source) at the end.
struct Port {
  SN_PORT n = 999;
  Port() { EXPECT_EQ(SNPlayer_AllocPort(&n), 1); }
  ~Port() { SNPlayer_FreePort(n); }
  PLAYER_PORT_S* rec() const { return Player_GetPort(n); }
};

std::vector<uint8_t> rtp(uint16_t seq, uint8_t pt, bool marker, size_t payload, uint8_t fill) {
  std::vector<uint8_t> p(12 + payload, fill);
  p[0] = 0x80;
  p[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | pt);
  p[2] = static_cast<uint8_t>(seq >> 8);
  p[3] = static_cast<uint8_t>(seq);
  for (int i = 4; i < 12; ++i) p[i] = static_cast<uint8_t>(i);
  if (payload) p[12] = 1;  // H.264 non-IDR slice when the payload type is video
  return p;
}

std::vector<uint8_t> framed(uint8_t channel, const std::vector<uint8_t>& pkt) {
  // Sized once (growing a 4-byte vector by insert trips GCC 12's
  // -Warray-bounds false positive at -O2).
  std::vector<uint8_t> f(4 + pkt.size());
  f[0] = '$';
  f[1] = channel;
  f[2] = static_cast<uint8_t>(pkt.size() >> 8);
  f[3] = static_cast<uint8_t>(pkt.size());
  std::copy(pkt.begin(), pkt.end(), f.begin() + 4);
  return f;
}

int udp_sender() { return socket(AF_INET, SOCK_DGRAM, 0); }

void send_udp(int sock, uint16_t port, const std::vector<uint8_t>& p, const char* ip = "127.0.0.1") {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  ASSERT_EQ(sendto(sock, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a),
            static_cast<ssize_t>(p.size()));
}

// ---------------------------------------------------------------- interface

TEST_F(PlayerPort, InitTwiceWarnsAndSucceeds) {
  EXPECT_EQ(SNPlayer_Init(), 1);
  EXPECT_TRUE(logged("Call SNPlayer_Init warm, Player had been initlized["));
}

TEST_F(PlayerPort, OutOfRangePortFailsWith259Everywhere) {
  const SN_PORT bad = 256;
  uint32_t a = 7, b = 7;
  const std::vector<std::pair<const char*, int>> results = {
      {"SetPacketBuffer", SNPlayer_SetPacketBuffer(bad, 2000, 0)},
      {"OpenNetStream", SNPlayer_OpenNetStream(bad, "127.0.0.1", 5000, "127.0.0.1", 0, 0)},
      {"CloseNetStream", SNPlayer_CloseNetStream(bad)},
      {"OpenInputStream", SNPlayer_OpenInputStream(bad, nullptr, 0)},
      {"InputMediaData", SNPlayer_InputMediaData(bad, nullptr, 0)},
      {"CloseInputStream", SNPlayer_CloseInputStream(bad)},
      {"StartPlay", SNPlayer_StartPlay(bad, nullptr)},
      {"StopPlay", SNPlayer_StopPlay(bad, nullptr)},
      {"SetSourceMediaDataCB", SNPlayer_SetSourceMediaDataCB(bad, nullptr, 1, nullptr)},
      {"SetParseVideoDataCB", SNPlayer_SetParseVideoDataCB(bad, nullptr, 1, nullptr)},
      {"SetDecodeVideoMediaDataCB", SNPlayer_SetDecodeVideoMediaDataCB(bad, nullptr, 1, nullptr)},
      {"SetDecodeAudioMediaDataCB", SNPlayer_SetDecodeAudioMediaDataCB(bad, nullptr, 1, nullptr)},
      {"CloseSound", SNPlayer_CloseSound(bad)},
      {"GetFrameRate", SNPlayer_GetFrameRate(bad, &a)},
      {"GetBitRate", SNPlayer_GetBitRate(bad, &a)},
      {"GetLostPacketRate", SNPlayer_GetLostPacketRate(bad, &a, &b)},
      {"OpenMediaFile", SNPlayer_OpenMediaFile(bad, "x.mp4")},
      {"CloseMediaFile", SNPlayer_CloseMediaFile(bad)},
      {"StopRecord", SNPlayer_StopRecord(bad)},
      {"CloseVoiceSvc", SNPlayer_CloseVoiceSvc(bad)},
      {"GetPlayTime", SNPlayer_GetPlayTime(bad, &a)},
      {"SetPictureFluency", SNPlayer_SetPictureFluency(bad, 0)},
      {"PausePlay", SNPlayer_PausePlay(bad, 1)},
      {"SpeedPlay", SNPlayer_SpeedPlay(bad, 1)},
      {"GetFileTime", SNPlayer_GetFileTime(bad, &a)},
      {"SetPlayedTime", SNPlayer_SetPlayedTime(bad, 1)},
      {"SetMicQuietStatus", SNPlayer_SetMicQuietStatus(bad, 1)},
  };
  for (const auto& [name, r] : results) EXPECT_EQ(r, 0) << name;
  EXPECT_EQ(SNPlayer_GetLastError(), 259u);
  EXPECT_EQ(a, 7u);
  EXPECT_TRUE(logged("Get Port[256] fail"));
  SNPlayer_FreePort(bad);  // only logged
}

TEST_F(PlayerPort, UnallocatedPortClosesSucceedOthersFail) {
  SN_PORT n;
  ASSERT_EQ(SNPlayer_AllocPort(&n), 1);
  SNPlayer_FreePort(n);
  SNPlayer_FreePort(n);  // nothing happens
  EXPECT_EQ(SNPlayer_CloseNetStream(n), 1);
  EXPECT_EQ(SNPlayer_CloseInputStream(n), 1);
  EXPECT_EQ(SNPlayer_CloseMediaFile(n), 1);
  EXPECT_EQ(SNPlayer_CloseVoiceSvc(n), 1);
  uint32_t v;
  struct Case {
    const char* name;
    int r;
  } cases[] = {
      {"CloseSound", SNPlayer_CloseSound(n)},
      {"StopRecord", SNPlayer_StopRecord(n)},
      {"SetPacketBuffer", SNPlayer_SetPacketBuffer(n, 1000, 0)},
      {"OpenInputStream", SNPlayer_OpenInputStream(n, nullptr, 0)},
      {"InputMediaData", SNPlayer_InputMediaData(n, reinterpret_cast<const uint8_t*>("x"), 1)},
      {"SetSourceMediaDataCB", SNPlayer_SetSourceMediaDataCB(n, nullptr, 1, nullptr)},
      {"GetBitRate", SNPlayer_GetBitRate(n, &v)},
      {"SetPictureFluency", SNPlayer_SetPictureFluency(n, 1)},
      {"SetMicQuietStatus", SNPlayer_SetMicQuietStatus(n, 1)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.r, 0) << c.name;
  }
  EXPECT_EQ(SNPlayer_GetLastError(), 259u);
}

TEST_F(PlayerPort, AllocationOrderAndExhaustion) {
  std::vector<SN_PORT> ports;
  SN_PORT n;
  while (SNPlayer_AllocPort(&n) == 1) ports.push_back(n);
  EXPECT_EQ(SNPlayer_GetLastError(), 259u);
  ASSERT_EQ(ports.size(), 256u);
  std::vector<bool> seen(256, false);
  for (SN_PORT p : ports) {
    ASSERT_LT(p, 256u);
    EXPECT_FALSE(seen[p]);
    seen[p] = true;
  }
  for (SN_PORT p : ports) SNPlayer_FreePort(p);
  // A freed number is not reused until the search comes round.
  SN_PORT a, b, c, d;
  ASSERT_EQ(SNPlayer_AllocPort(&a), 1);
  ASSERT_EQ(SNPlayer_AllocPort(&b), 1);
  ASSERT_EQ(SNPlayer_AllocPort(&c), 1);
  EXPECT_EQ(b, (a + 1) % 256);
  EXPECT_EQ(c, (b + 1) % 256);
  SNPlayer_FreePort(b);
  ASSERT_EQ(SNPlayer_AllocPort(&d), 1);
  EXPECT_EQ(d, (c + 1) % 256);
  for (SN_PORT p : {a, c, d}) SNPlayer_FreePort(p);
  EXPECT_EQ(SNPlayer_AllocPort(nullptr), 0);
  EXPECT_EQ(SNPlayer_GetLastError(), 2u);
}

TEST_F(PlayerPort, SettersNullPointersAndStubs) {
  Port port;
  struct Clamp {
    uint32_t depth, delay, want_depth;
    int32_t want_delay;
  } clamps[] = {{10, 0, 1000, 0}, {9000, 20000, 5000, 10000}, {2000, 300, 2000, 300}};
  for (const Clamp& c : clamps) {
    ASSERT_EQ(SNPlayer_SetPacketBuffer(port.n, c.depth, c.delay), 1);
    EXPECT_EQ(port.rec()->depth, c.want_depth);
    EXPECT_EQ(port.rec()->delay_render_ms, c.want_delay);
  }
  uint32_t total = 11, lost = 22;
  EXPECT_EQ(SNPlayer_GetLostPacketRate(port.n, &total, nullptr), 0);
  EXPECT_EQ(SNPlayer_GetLastError(), 2u);
  EXPECT_EQ(SNPlayer_GetLostPacketRate(port.n, nullptr, &lost), 0);
  EXPECT_EQ(total, 11u);
  EXPECT_EQ(lost, 22u);
  EXPECT_EQ(SNPlayer_GetFrameRate(port.n, nullptr), 0);
  EXPECT_EQ(SNPlayer_OpenMediaFile(port.n, nullptr), 0);
  EXPECT_EQ(SNPlayer_GetLastError(), 2u);
  EXPECT_EQ(SNPlayer_SetMicQuietStatus(port.n, 1), 0);
  EXPECT_EQ(SNPlayer_GetLastError(), 7u);
  EXPECT_EQ(SNPlayer_PausePlay(port.n, 1), 0);
  EXPECT_EQ(SNPlayer_GetLastError(), 7u);
  uint32_t secs;
  EXPECT_EQ(SNPlayer_GetPlayTime(port.n, &secs), 0);
  EXPECT_EQ(SNPlayer_GetLastError(), 1u);
  EXPECT_EQ(SNPlayer_StopPlay(port.n, nullptr), 1);
  EXPECT_EQ(SNPlayer_StopRecord(port.n), 1);
  EXPECT_EQ(SNPlayer_CloseSound(port.n), 1);
  // Transports other than UDP and TCP have no receive path.
  EXPECT_EQ(SNPlayer_OpenNetStream(port.n, "127.0.0.1", 0, "127.0.0.1", 0, 2), 0);
  EXPECT_EQ(SNPlayer_GetLastError(), 2u);
  // Input data on a port that is no input stream.
  const uint8_t x[1] = {0x80};
  EXPECT_EQ(SNPlayer_InputMediaData(port.n, x, 1), 0);
  EXPECT_EQ(SNPlayer_GetLastError(), 2u);
}

TEST_F(PlayerPort, LastErrorIsPerThread) {
  EXPECT_EQ(SNPlayer_CloseSound(300), 0);
  EXPECT_EQ(SNPlayer_GetLastError(), 259u);
  uint32_t other = 99;
  std::thread([&] { other = SNPlayer_GetLastError(); }).join();
  EXPECT_EQ(other, 0u);
  // Success leaves it unchanged.
  Port port;
  EXPECT_EQ(SNPlayer_CloseSound(port.n), 1);
  EXPECT_EQ(SNPlayer_GetLastError(), 259u);
}

// ------------------------------------------------------------- UDP, ffmpeg

TEST_F(PlayerPort, UdpRtpFromFfmpegReachesTheCallback) {
  if (!pelora::testing::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  pelora::ScaledClock fast(4.0);  // statistics windows of seconds pass in a quarter
  pelora::ScopedClock scoped(fast);
  Sink sink;
  Port port;
  sink.expect_port = port.n;
  ASSERT_EQ(SNPlayer_SetPacketBuffer(port.n, 2000, 0), 1);
  ASSERT_EQ(SNPlayer_SetSourceMediaDataCB(port.n, on_source, 1, &sink), 1);
  const uint16_t rtp_port = pelora::testing::free_port_pair();
  ASSERT_EQ(SNPlayer_OpenNetStream(port.n, "127.0.0.1", rtp_port, "127.0.0.1", 0, SN_TRANSPORT_UDP), 1);
  pelora::testing::Process ffmpeg({"ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                                   "testsrc2=size=320x240:rate=25", "-t", "2.5", "-c:v", "libx264", "-tune", "zerolatency", "-bf", "0", "-g",
                                   "25", "-f", "rtp", "rtp://127.0.0.1:" + std::to_string(rtp_port)});
  // Mid-stream, the bit rate is what arrived in the last whole second of the
  // clock before the current tenth, as the callback saw it arrive.
  ASSERT_TRUE(wait_until([&] { return sink.count.load() > 30; }, 10s));
  uint32_t bps = 0, total = 0, lost = 99;
  ASSERT_EQ(SNPlayer_GetBitRate(port.n, &bps), 1);
  const int64_t read_tenth_ms = pelora::clock().now_ms() / 100 * 100;
  EXPECT_EQ(ffmpeg.wait(15s), 0);
  ASSERT_TRUE(wait_until([&] { return sink.count.load() > 30; }, 3s));
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(SNPlayer_GetLostPacketRate(port.n, &total, &lost), 1);
  std::lock_guard<std::mutex> lock(sink.mu);
  EXPECT_EQ(sink.bad_args.load(), 0u);
  // Every packet: RTP, stream type 3, payload type 96, in sequence, none missing.
  for (size_t i = 0; i < sink.packets.size(); ++i) {
    ASSERT_EQ(sink.types[i], 3u);
    ASSERT_EQ(sink.packets[i][0] & 0xC0, 0x80);
    ASSERT_EQ(sink.packets[i][1] & 0x7F, 96);
    if (i) {
      const uint16_t prev = static_cast<uint16_t>((sink.packets[i - 1][2] << 8) | sink.packets[i - 1][3]);
      const uint16_t cur = static_cast<uint16_t>((sink.packets[i][2] << 8) | sink.packets[i][3]);
      if (cur != static_cast<uint16_t>(prev + 1)) {
        std::string seqs;
        for (size_t k = 0; k < std::min<size_t>(sink.packets.size(), 14); ++k)
          seqs += std::to_string((sink.packets[k][2] << 8) | sink.packets[k][3]) + "/" +
                  std::to_string(sink.packets[k][12] & 0x1F) + " ";
        FAIL() << "packet " << i << ": " << seqs;
      }
    }
  }
  // The stream's clock time passed four times as fast.
  const double span_ms = static_cast<double>(sink.clock_ms.back() - sink.clock_ms.front());
  ASSERT_GT(span_ms, 6000);
  // The bit rate read: the bytes the callback saw in that second, within a
  // packet or two of a tenth's edge.
  double seen_bps = 0;
  for (size_t i = 0; i < sink.packets.size(); ++i)
    if (sink.clock_ms[i] >= read_tenth_ms - 1000 && sink.clock_ms[i] < read_tenth_ms)
      seen_bps += static_cast<double>(sink.packets[i].size()) * 8;
  EXPECT_GT(seen_bps, 0);
  EXPECT_NEAR(bps, seen_bps, seen_bps * 0.3 + 2 * 1500 * 8);
  EXPECT_GT(total, 0u);
  EXPECT_EQ(lost, 0u);

  // The same packets fed one by one into an input-stream port come out
  // unchanged and in the same order.
  Sink fed;
  Port input;
  fed.expect_port = input.n;
  ASSERT_EQ(SNPlayer_SetSourceMediaDataCB(input.n, on_source, 1, &fed), 1);
  ASSERT_EQ(SNPlayer_SetPictureFluency(input.n, 0), 1);
  ASSERT_EQ(SNPlayer_OpenInputStream(input.n, sink.packets[0].data(), sink.packets[0].size()), 1);
  for (size_t i = 1; i < sink.packets.size(); ++i)
    ASSERT_EQ(SNPlayer_InputMediaData(input.n, sink.packets[i].data(), sink.packets[i].size()), 1);
  std::lock_guard<std::mutex> lock2(fed.mu);
  EXPECT_EQ(fed.packets, sink.packets);
  EXPECT_EQ(fed.types, sink.types);
}

// MPEG-TS over UDP from ffmpeg: every datagram reaches the callback as
// stream type 0.
TEST_F(PlayerPort, UdpTsFromFfmpegReachesTheCallback) {
  if (!pelora::testing::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  Sink sink;
  Port port;
  sink.expect_port = port.n;
  ASSERT_EQ(SNPlayer_SetSourceMediaDataCB(port.n, on_source, 1, &sink), 1);
  const uint16_t p = pelora::testing::free_port(SOCK_DGRAM);
  ASSERT_EQ(SNPlayer_OpenNetStream(port.n, "0.0.0.0", p, "127.0.0.1", 0, SN_TRANSPORT_UDP), 1);
  pelora::testing::Process ffmpeg({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                   "testsrc2=size=160x120:rate=25", "-t", "1", "-c:v", "libx264", "-f", "mpegts",
                                   "udp://127.0.0.1:" + std::to_string(p) + "?pkt_size=1316"});
  EXPECT_EQ(ffmpeg.wait(15s), 0);
  ASSERT_TRUE(wait_until([&] { return sink.count.load() > 5; }, 3s));
  std::this_thread::sleep_for(100ms);
  std::lock_guard<std::mutex> lock(sink.mu);
  for (size_t i = 0; i < sink.packets.size(); ++i) {
    ASSERT_EQ(sink.types[i], 0u) << i;
    ASSERT_EQ(sink.packets[i].size() % 188, 0u) << i;
    ASSERT_EQ(sink.packets[i][0], 0x47) << i;
  }
  EXPECT_EQ(sink.bad_args.load(), 0u);
}

// Video RTP over UDP leaves the port in sequence order; a packet that never
// comes is given up once the window has moved past it.
TEST_F(PlayerPort, UdpVideoIsReordered) {
  Sink sink;
  Port port;
  sink.expect_port = port.n;
  ASSERT_EQ(SNPlayer_SetSourceMediaDataCB(port.n, on_source, 0, &sink), 1);
  const uint16_t p = pelora::testing::free_port(SOCK_DGRAM);
  ASSERT_EQ(SNPlayer_OpenNetStream(port.n, "", p, "127.0.0.1", 0, SN_TRANSPORT_UDP), 1);
  const int s = udp_sender();
  const std::vector<uint16_t> order = {10, 12, 11, 13, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25};
  for (uint16_t seq : order) {
    auto pk = rtp(seq, 96, false, 100, 0x11);
    if (seq == 13) pk[12] = 24;  // an aggregation packet belongs to the same sequence
    send_udp(s, p, pk);
    std::this_thread::sleep_for(2ms);  // keep the datagrams in this order
  }
  // An empty datagram is skipped; it does not end the receive thread.
  {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(p);
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    ASSERT_EQ(sendto(s, "", 0, 0, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  std::this_thread::sleep_for(5ms);
  // Audio (payload type 0) is not held back.
  send_udp(s, p, rtp(500, 0, false, 160, 0x22));
  ASSERT_TRUE(wait_until([&] { return sink.count.load() >= 16; }, 3s));
  close(s);
  std::lock_guard<std::mutex> lock(sink.mu);
  std::vector<uint16_t> got;
  for (auto& pk : sink.packets) got.push_back(static_cast<uint16_t>((pk[2] << 8) | pk[3]));
  const std::vector<uint16_t> want = {10, 11, 12, 13, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 500};
  EXPECT_EQ(got, want);
}

// --------------------------------------------------------------- TCP, "$"

TEST_F(PlayerPort, TcpInterleavedFramingAndResync) {
  const int lsock = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  ASSERT_EQ(bind(lsock, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(lsock, 1), 0);
  socklen_t al = sizeof a;
  getsockname(lsock, reinterpret_cast<sockaddr*>(&a), &al);
  Sink sink;
  Port port;
  sink.expect_port = port.n;
  ASSERT_EQ(SNPlayer_SetSourceMediaDataCB(port.n, on_source, 1, &sink), 1);
  ASSERT_EQ(SNPlayer_OpenNetStream(port.n, nullptr, 0, "127.0.0.1", ntohs(a.sin_port), SN_TRANSPORT_TCP), 1);
  const int c = accept(lsock, nullptr, nullptr);
  ASSERT_GE(c, 0);
  auto send_all = [&](const std::vector<uint8_t>& b) {
    ASSERT_EQ(send(c, b.data(), b.size(), 0), static_cast<ssize_t>(b.size()));
  };
  // Payload type 0 (audio) so that every packet is handed on as it comes.
  std::vector<std::vector<uint8_t>> want;
  for (uint16_t i = 0; i < 8; ++i) want.push_back(rtp(i, 0, false, 100 + 37 * i, static_cast<uint8_t>(0x30 + i)));
  std::vector<uint8_t> chunk;
  // Two whole packets and an RTCP packet (channel 1) in one write.
  for (uint8_t b : framed(0, want[0])) chunk.push_back(b);
  for (uint8_t b : framed(1, std::vector<uint8_t>(60, '$'))) chunk.push_back(b);
  for (uint8_t b : framed(2, want[1])) chunk.push_back(b);
  send_all(chunk);
  // A header announcing 12000 bytes, then garbage, then a good packet.
  chunk = {'$', 0, 0x2E, 0xE0, 1, 2, 3, 4, 5, '$', 5, 9, 9};
  for (uint8_t b : framed(0, want[2])) chunk.push_back(b);
  send_all(chunk);
  // An empty frame, then garbage without a header at all, then a packet split over three writes
  // with the split inside the header.
  send_all({'$', 0, 0, 0, 0x00, 0x11, 0x22, 0x33, 0x44});
  std::vector<uint8_t> f3 = framed(0, want[3]);
  send_all({f3.begin(), f3.begin() + 2});
  std::this_thread::sleep_for(60ms);
  send_all({f3.begin() + 2, f3.begin() + 50});
  std::this_thread::sleep_for(60ms);
  send_all({f3.begin() + 50, f3.end()});
  // A full-size packet and a burst of the rest back to back.
  want[4] = rtp(4, 0, false, 10240 - 12, 0x44);
  chunk.clear();
  for (size_t i = 4; i < want.size(); ++i)
    for (uint8_t b : framed(0, want[i])) chunk.push_back(b);
  send_all(chunk);
  ASSERT_TRUE(wait_until([&] { return sink.count.load() >= want.size(); }, 3s)) << sink.count.load();
  std::this_thread::sleep_for(50ms);
  {
    std::lock_guard<std::mutex> lock(sink.mu);
    ASSERT_EQ(sink.packets.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(sink.packets[i], want[i]) << "packet " << i;
  }
  // The peer closing ends the receive thread; closing the port still works.
  close(c);
  close(lsock);
  EXPECT_EQ(SNPlayer_CloseNetStream(port.n), 1);
  EXPECT_EQ(port.rec()->state.load(), 0u);
}

// ------------------------------------------------------------ close timing

TEST_F(PlayerPort, CloseWithPendingReceiveReturnsPromptly) {
  const int lsock = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  ASSERT_EQ(bind(lsock, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(lsock, 1), 0);
  socklen_t al = sizeof a;
  getsockname(lsock, reinterpret_cast<sockaddr*>(&a), &al);
  struct Case {
    uint32_t transport;
    uint16_t local, remote;
  } cases[] = {{SN_TRANSPORT_UDP, pelora::testing::free_port(SOCK_DGRAM), 0},
               {SN_TRANSPORT_TCP, 0, ntohs(a.sin_port)}};
  for (const Case& c : cases) {
    Port port;
    ASSERT_EQ(SNPlayer_OpenNetStream(port.n, "127.0.0.1", c.local, "127.0.0.1", c.remote, c.transport), 1);
    const int peer = c.transport == SN_TRANSPORT_TCP ? accept(lsock, nullptr, nullptr) : -1;
    std::this_thread::sleep_for(120ms);  // the receive thread is waiting now
    const int fd = port.rec()->net.sock;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(SNPlayer_CloseNetStream(port.n), 1);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, pelora::testing::scaled(200ms)) << "transport " << c.transport;
    EXPECT_FALSE(port.rec()->has_recv_thread);
    EXPECT_EQ(port.rec()->net.sock, -1);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // the descriptor was released
    if (peer >= 0) close(peer);
  }
  close(lsock);
}

// --------------------------------------------------------------- multicast

TEST_F(PlayerPort, MulticastPortJoinsTheGroup) {
  Sink sink;
  Port port;
  sink.expect_port = port.n;
  ASSERT_EQ(SNPlayer_SetSourceMediaDataCB(port.n, on_source, 0, &sink), 1);
  const uint16_t p = pelora::testing::free_port(SOCK_DGRAM);
  if (SNPlayer_OpenNetStream(port.n, "127.0.0.1", p, "239.255.42.7", p, SN_TRANSPORT_UDP) != 1) {
    EXPECT_EQ(SNPlayer_GetLastError(), 4u);  // refused, never a deaf socket
    GTEST_SKIP() << "no multicast on loopback";
  }
  const int s = udp_sender();
  in_addr lo;
  inet_pton(AF_INET, "127.0.0.1", &lo);
  setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo);
  send_udp(s, p, rtp(1, 0, false, 50, 0x55), "239.255.42.7");
  EXPECT_TRUE(wait_until([&] { return sink.count.load() == 1; }, 2s));
  close(s);
}

// ------------------------------------------------------------ input stream

TEST_F(PlayerPort, InputStreamHandsEveryPacketOnAndKeepsTheRules) {
  Sink sink;
  Port port;
  sink.expect_port = port.n;
  ASSERT_EQ(SNPlayer_SetSourceMediaDataCB(port.n, on_source, 1, &sink), 1);
  const auto first = rtp(1, 96, false, 200, 0x01);
  ASSERT_EQ(SNPlayer_OpenInputStream(port.n, first.data(), first.size()), 1);
  EXPECT_EQ(port.rec()->state.load(), 1u);
  EXPECT_EQ(SNPlayer_InputMediaData(port.n, first.data(), 0), 1);
  // A second source on the same port is refused; the first keeps running.
  EXPECT_EQ(SNPlayer_OpenInputStream(port.n, nullptr, 0), 0);
  EXPECT_EQ(SNPlayer_GetLastError(), 2u);
  EXPECT_EQ(SNPlayer_OpenNetStream(port.n, "127.0.0.1", 0, "127.0.0.1", 0, SN_TRANSPORT_UDP), 0);
  EXPECT_EQ(port.rec()->state.load(), 1u);
  EXPECT_TRUE(logged("Player_InputMediaData warm, data len is zero"));
  std::vector<uint8_t> ts(188, 0x00);
  ts[0] = 0x47;
  ASSERT_EQ(SNPlayer_InputMediaData(port.n, ts.data(), ts.size()), 1);
  // An unknown first byte: no callback, but the packet still goes on.
  std::vector<uint8_t> odd(40, 0x00);
  ASSERT_EQ(SNPlayer_InputMediaData(port.n, odd.data(), odd.size()), 1);
  EXPECT_TRUE(logged("unknown stream type"));
  std::lock_guard<std::mutex> lock(sink.mu);
  ASSERT_EQ(sink.packets.size(), 2u);
  EXPECT_EQ(sink.packets[0], first);
  EXPECT_EQ(sink.types[0], 3u);
  EXPECT_EQ(sink.types[1], 0u);
  EXPECT_EQ(sink.bad_args.load(), 0u);
}

TEST_F(PlayerPort, ContinueFlagZeroKeepsPacketsFromTheBuffer) {
  pelora::ManualClock clk;
  pelora::ScopedClock scoped(clk);
  Sink sink;
  Port port;
  sink.expect_port = port.n;
  ASSERT_EQ(SNPlayer_SetSourceMediaDataCB(port.n, on_source, 0, &sink), 1);
  ASSERT_EQ(SNPlayer_OpenInputStream(port.n, nullptr, 0), 1);
  for (uint16_t i = 0; i < 100; ++i) {
    const auto p = rtp(i, 96, true, 1000, 0x02);
    ASSERT_EQ(SNPlayer_InputMediaData(port.n, p.data(), p.size()), 1);
  }
  clk.advance(2600);
  const auto p = rtp(100, 96, true, 1000, 0x02);
  ASSERT_EQ(SNPlayer_InputMediaData(port.n, p.data(), p.size()), 1);
  EXPECT_EQ(sink.count.load(), 101u);
  uint32_t count = 99;
  QUEUE_GetPacketCount(&port.rec()->packet_queue, &count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(port.rec()->packet_queue.write_index.load(), 0u);  // nothing ever entered
  // Bytes are still counted: the last second holds the packet of 1012 bytes.
  clk.advance(100);
  uint32_t bps = 0;
  ASSERT_EQ(SNPlayer_GetBitRate(port.n, &bps), 1);
  EXPECT_EQ(bps, 1012u * 8u);
}

// Feeding blocks while the packet buffer is full and resumes as the decode
// side makes room; the decode side keeps the pace of the clock.
TEST_F(PlayerPort, InputStreamBlocksWhileTheBufferIsFull) {
  pelora::ManualClock clk;
  pelora::ScopedClock scoped(clk);
  Sink sink;
  Port port;
  sink.expect_port = port.n;
  ASSERT_EQ(SNPlayer_SetPacketBuffer(port.n, 1000, 0), 1);
  ASSERT_EQ(SNPlayer_SetSourceMediaDataCB(port.n, on_source, 1, &sink), 1);
  ASSERT_EQ(SNPlayer_OpenInputStream(port.n, nullptr, 0), 1);
  // Every packet ends a video frame: the decode side takes one per frame
  // interval of the clock, which stands still.
  constexpr int kPackets = 1030;
  std::atomic<int> fed{0};
  std::atomic<bool> all_ok{true};
  std::thread feeder([&] {
    for (int i = 0; i < kPackets; ++i) {
      const auto p = rtp(static_cast<uint16_t>(i), 96, true, 100, 0x03);
      if (SNPlayer_InputMediaData(port.n, p.data(), p.size()) != 1) all_ok = false;
      ++fed;
    }
  });
  // The ring fills (999 of its 1000 slots) and the feeder waits. The decode
  // side takes its one packet before or, on a loaded machine, after the ring
  // filled; in the latter case the waiting feeder leaves 998 queued.
  ASSERT_TRUE(wait_until([&] {
    uint32_t c = 0;
    QUEUE_GetPacketCount(&port.rec()->packet_queue, &c);
    return c >= 998 && clk.sleepers() >= 1;
  }, 5s));
  std::this_thread::sleep_for(50ms);
  const int stuck_at = fed.load();
  EXPECT_LT(stuck_at, kPackets);
  EXPECT_GE(stuck_at, 999);
  EXPECT_EQ(fed.load(), stuck_at);  // still waiting, nothing dropped
  EXPECT_EQ(port.rec()->packet_queue.drop_count.load() > 0, true);  // refusals are retried
  while (fed.load() < kPackets) {
    clk.advance(5);
    std::this_thread::sleep_for(200us);
  }
  feeder.join();
  EXPECT_TRUE(all_ok.load());
  EXPECT_EQ(sink.count.load(), static_cast<size_t>(kPackets));
  EXPECT_EQ(SNPlayer_CloseInputStream(port.n), 1);  // returns although the clock stands
}

TEST_F(PlayerPort, SequenceBreaksCountAsLoss) {
  pelora::ManualClock clk;
  pelora::ScopedClock scoped(clk);
  Port port;
  ASSERT_EQ(SNPlayer_SetPictureFluency(port.n, 0), 1);
  ASSERT_EQ(SNPlayer_OpenInputStream(port.n, nullptr, 0), 1);
  const uint16_t seqs[] = {1, 2, 3, 5, 6, 9, 10, 11, 12, 13};
  for (uint16_t s : seqs) {
    const auto p = rtp(s, 0, false, 160, 0x04);
    ASSERT_EQ(SNPlayer_InputMediaData(port.n, p.data(), p.size()), 1);
  }
  ASSERT_TRUE(wait_until([&] { return port.rec()->packet_queue.read_index.load() == 10; }, 2s));
  clk.advance(1001);
  const auto p = rtp(14, 0, false, 160, 0x04);
  ASSERT_EQ(SNPlayer_InputMediaData(port.n, p.data(), p.size()), 1);
  uint32_t total = 0, lost = 0;
  ASSERT_TRUE(wait_until([&] {
    SNPlayer_GetLostPacketRate(port.n, &total, &lost);
    return total > 0;
  }, 2s));
  EXPECT_EQ(total, 11u);
  EXPECT_EQ(lost, 2u);
}

// ------------------------------------------------- stops inside callbacks

// What a source-data callback that stops its own port got back.
struct Stopper {
  std::atomic<int> calls{0};
  std::atomic<int> close_result{-1};
  std::atomic<uint32_t> close_error{0};
  std::atomic<bool> returned{false};
  bool input = true;  // an input stream, else a network stream
};

int stop_own_port(SN_PORT port, const uint8_t*, uint32_t, uint32_t, void* user, uint32_t) {
  auto* s = static_cast<Stopper*>(user);
  if (s->calls++ != 0) return 0;
  SNPlayer_StopRecord(port);
  const int rc = s->input ? SNPlayer_CloseInputStream(port) : SNPlayer_CloseNetStream(port);
  s->close_error = rc == 1 ? 0u : SNPlayer_GetLastError();
  s->close_result = rc;
  SNPlayer_FreePort(port);
  s->returned = true;
  return 0;
}

// An input stream's feeder calls the source-data callback without holding
// the port: a callback that closes and frees its own port (the RTSP client's
// thread is not one of the port's) returns, and the port is gone.
TEST_F(PlayerPort, SourceCallbackOfAnInputStreamMayCloseAndFreeItsPort) {
  SN_PORT n;
  ASSERT_EQ(SNPlayer_AllocPort(&n), 1);
  Stopper stopper;
  ASSERT_EQ(SNPlayer_SetSourceMediaDataCB(n, stop_own_port, 1, &stopper), 1);
  ASSERT_EQ(SNPlayer_OpenInputStream(n, nullptr, 0), 1);
  std::atomic<int> fed{-1};
  std::thread feeder([&] {
    const auto p = rtp(1, 96, true, 100, 0x31);
    fed = SNPlayer_InputMediaData(n, p.data(), p.size());
  });
  if (!wait_until([&] { return fed.load() != -1; }, 5s)) {
    // The feeder is stuck on the port and would keep the process from ending.
    ADD_FAILURE() << "the callback's close never returned";
    std::abort();
  }
  feeder.join();
  EXPECT_TRUE(stopper.returned.load());
  EXPECT_EQ(stopper.close_result.load(), 1);
  EXPECT_EQ(Player_GetPort(n), nullptr);
}

// The receive thread of a network port runs the source-data callback: a
// close there would join the calling thread and free what it still uses, so
// it is refused with an error. A free there takes the port out of service at
// once (no callback comes any more) and the port goes once the thread has
// left it.
TEST_F(PlayerPort, CloseFromTheReceiveThreadIsRefusedAndItsFreeDeferred) {
  SN_PORT n;
  ASSERT_EQ(SNPlayer_AllocPort(&n), 1);
  Stopper stopper;
  stopper.input = false;
  ASSERT_EQ(SNPlayer_SetSourceMediaDataCB(n, stop_own_port, 1, &stopper), 1);
  const uint16_t p = pelora::testing::free_port(SOCK_DGRAM);
  ASSERT_EQ(SNPlayer_OpenNetStream(n, "127.0.0.1", p, "127.0.0.1", 0, SN_TRANSPORT_UDP), 1);
  const int s = udp_sender();
  send_udp(s, p, rtp(1, 0, false, 100, 0x32));
  send_udp(s, p, rtp(2, 0, false, 100, 0x33));
  ASSERT_TRUE(wait_until([&] { return stopper.returned.load(); }, 5s));
  close(s);
  EXPECT_EQ(stopper.close_result.load(), 0);
  EXPECT_EQ(stopper.close_error.load(), static_cast<uint32_t>(SN_ERR_THREAD));
  EXPECT_TRUE(logged("close refused on the port's own thread"));
  // The report thread's free ends with its log line.
  char freed[64];
  std::snprintf(freed, sizeof freed, "Port %03u Player_FreePort succes", n);
  EXPECT_TRUE(wait_until([&] { return logged(freed); }, 5s));
  EXPECT_EQ(Player_GetPort(n), nullptr);
  EXPECT_EQ(stopper.calls.load(), 1);
}

// Play started on a port with no source: freeing the port stops and joins
// the render thread and frees the picture ring before the record goes.
TEST_F(PlayerPort, FreeingAPortWithoutSourceStopsItsPlay) {
  SN_PORT n;
  ASSERT_EQ(SNPlayer_AllocPort(&n), 1);
  ASSERT_EQ(SNPlayer_StartPlay(n, nullptr), 1);
  const PLAYER_PORT_S* p = Player_GetPort(n);
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(p->has_render_thread);
  SNPlayer_FreePort(n);
  EXPECT_EQ(Player_GetPort(n), nullptr);
}

// Closing a kind of source the port does not have open leaves the open one
// running: a network port keeps receiving after an input-stream, file or
// voice close, and keeps its state, so that freeing the port still stops its
// threads first.
TEST_F(PlayerPort, CloseOfAnotherSourceKindLeavesTheOpenOneRunning) {
  Sink sink;
  Port port;
  sink.expect_port = port.n;
  ASSERT_EQ(SNPlayer_SetSourceMediaDataCB(port.n, on_source, 1, &sink), 1);
  const uint16_t p = pelora::testing::free_port(SOCK_DGRAM);
  ASSERT_EQ(SNPlayer_OpenNetStream(port.n, "127.0.0.1", p, "127.0.0.1", 0, SN_TRANSPORT_UDP), 1);
  EXPECT_EQ(SNPlayer_CloseInputStream(port.n), 1);
  EXPECT_EQ(SNPlayer_CloseMediaFile(port.n), 1);
  EXPECT_EQ(SNPlayer_CloseVoiceSvc(port.n), 1);
  EXPECT_EQ(port.rec()->state.load(), static_cast<uint32_t>(PLAYER_SOURCE_NET));
  EXPECT_TRUE(port.rec()->has_recv_thread);
  const int s = udp_sender();
  send_udp(s, p, rtp(1, 0, false, 100, 0x21));
  EXPECT_TRUE(wait_until([&] { return sink.count.load() == 1; }, 3s));
  close(s);
  EXPECT_EQ(SNPlayer_CloseNetStream(port.n), 1);
  EXPECT_EQ(port.rec()->state.load(), static_cast<uint32_t>(PLAYER_SOURCE_NONE));
}

}  // namespace
