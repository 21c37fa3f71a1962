#include "player/core/module_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "player/core/com_report.h"
#include "common/testing/test_support.h"

namespace {

std::vector<uint8_t> rtp(uint16_t seq, uint8_t pt = 96, bool marker = false, uint8_t nal = 1, size_t payload = 20) {
  std::vector<uint8_t> p(12 + payload, 0xAB);
  p[0] = 0x80;
  p[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | pt);
  p[2] = static_cast<uint8_t>(seq >> 8);
  p[3] = static_cast<uint8_t>(seq);
  std::fill(p.begin() + 4, p.begin() + 12, 0);
  if (payload) p[12] = nal;
  return p;
}

uint16_t seq_of(const uint8_t* p) { return static_cast<uint16_t>((p[2] << 8) | p[3]); }

TEST(PlayerPacketQueue, HoldsSlotCountMinusOneAndCountsDrops) {
  PACKET_QUEUE_S q;
  ASSERT_EQ(QUEUE_InitPacketBuffer(&q, 2048, 10), 0u);
  const std::vector<uint8_t> pkt(100, 7);
  for (int i = 0; i < 9; ++i) ASSERT_EQ(QUEUE_AddPacket(pkt.data(), pkt.size(), &q), 0u) << i;
  EXPECT_EQ(QUEUE_AddPacket(pkt.data(), pkt.size(), &q), 260u);
  EXPECT_EQ(q.drop_count.load(), 1u);
  uint32_t count = 0;
  QUEUE_GetPacketCount(&q, &count);
  EXPECT_EQ(count, 9u);
  uint8_t* out;
  uint32_t len;
  for (int i = 0; i < 9; ++i) ASSERT_EQ(QUEUE_GetPacket(&q, &out, &len), 0u);
  EXPECT_EQ(QUEUE_GetPacket(&q, &out, &len), 261u);
  QUEUE_DestroyPacketBuffer(&q);
}

TEST(PlayerPacketQueue, LongPacketSpansSlotsWithRemainingLengths) {
  PACKET_QUEUE_S q;
  ASSERT_EQ(QUEUE_InitPacketBuffer(&q, 2048, 10), 0u);
  std::vector<uint8_t> pkt(5000);
  for (size_t i = 0; i < pkt.size(); ++i) pkt[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(QUEUE_AddPacket(pkt.data(), pkt.size(), &q), 0u);
  // Length fields of the three slots: total, then what is still to come.
  uint32_t lens[3];
  for (int i = 0; i < 3; ++i) std::memcpy(&lens[i], q.ring + i * q.slot_size, 4);
  EXPECT_EQ(lens[0], 5000u);
  EXPECT_EQ(lens[1], 2952u);
  EXPECT_EQ(lens[2], 904u);
  uint32_t count;
  QUEUE_GetPacketCount(&q, &count);
  EXPECT_EQ(count, 3u);
  uint8_t* out;
  uint32_t len;
  ASSERT_EQ(QUEUE_GetPacket(&q, &out, &len), 0u);
  ASSERT_EQ(len, 5000u);
  EXPECT_EQ(std::memcmp(out, pkt.data(), 5000), 0);
  // A 20000-byte packet grows the output buffer and wraps the ring.
  PACKET_QUEUE_S big;
  ASSERT_EQ(QUEUE_InitPacketBuffer(&big, 2048, 16), 0u);
  std::vector<uint8_t> huge(20000);
  for (size_t i = 0; i < huge.size(); ++i) huge[i] = static_cast<uint8_t>(i * 13);
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(QUEUE_AddPacket(huge.data(), huge.size(), &big), 0u);
    ASSERT_EQ(QUEUE_GetPacket(&big, &out, &len), 0u);
    ASSERT_EQ(len, 20000u);
    EXPECT_EQ(std::memcmp(out, huge.data(), len), 0);
  }
  // Larger than the whole ring: refused as invalid, never "full".
  std::vector<uint8_t> too_big(16 * 2048);
  EXPECT_EQ(QUEUE_AddPacket(too_big.data(), too_big.size(), &big), 2u);
  QUEUE_DestroyPacketBuffer(&big);
  QUEUE_DestroyPacketBuffer(&q);
}

TEST(PlayerPacketQueue, PartlyFittingPacketStaysInvisible) {
  PACKET_QUEUE_S q;
  ASSERT_EQ(QUEUE_InitPacketBuffer(&q, 2048, 4), 0u);
  std::vector<uint8_t> one(100, 1), three(5000, 3);
  ASSERT_EQ(QUEUE_AddPacket(one.data(), one.size(), &q), 0u);
  EXPECT_EQ(QUEUE_AddPacket(three.data(), three.size(), &q), 260u);
  uint8_t* out;
  uint32_t len;
  ASSERT_EQ(QUEUE_GetPacket(&q, &out, &len), 0u);
  EXPECT_EQ(len, 100u);
  EXPECT_EQ(QUEUE_GetPacket(&q, &out, &len), 261u);
  QUEUE_DestroyPacketBuffer(&q);
}

TEST(PlayerPacketQueue, CountWrapsAndFramesAreCounted) {
  PACKET_QUEUE_S q;
  ASSERT_EQ(QUEUE_InitPacketBuffer(&q, 2048, 10), 0u);
  q.write_index = 2;
  q.read_index = 8;
  uint32_t count;
  QUEUE_GetPacketCount(&q, &count);
  EXPECT_EQ(count, 4u);
  q.write_index = 0;
  q.read_index = 0;
  auto end = rtp(1, 96, true);
  auto mid = rtp(2, 96, false);
  auto audio_end = rtp(3, 0, true);
  QUEUE_AddPacket(end.data(), end.size(), &q);
  QUEUE_AddPacket(mid.data(), mid.size(), &q);
  QUEUE_AddPacket(audio_end.data(), audio_end.size(), &q);
  EXPECT_EQ(q.frame_count.load(), 1u);
  uint8_t* out;
  uint32_t len;
  QUEUE_GetPacket(&q, &out, &len);
  EXPECT_EQ(q.frame_count.load(), 0u);
  QUEUE_DestroyPacketBuffer(&q);
}

TEST(PlayerPacketQueue, ConcurrentWritersOneReaderLoseNothing) {
  PACKET_QUEUE_S q;
  ASSERT_EQ(QUEUE_InitPacketBuffer(&q, 64, 50), 0u);
  constexpr int kPerWriter = 3000;
  std::atomic<int> done{0};
  auto writer = [&](uint8_t id) {
    for (int i = 0; i < kPerWriter; ++i) {
      std::vector<uint8_t> pkt(1 + (i % 150), id);
      pkt[0] = id;
      while (QUEUE_AddPacket(pkt.data(), pkt.size(), &q) == 260) std::this_thread::yield();
    }
    ++done;
  };
  std::thread a(writer, 1), b(writer, 2);
  int got[3] = {0, 0, 0};
  int expect_len[3] = {0, 0, 0};
  while (got[1] + got[2] < 2 * kPerWriter) {
    uint8_t* out;
    uint32_t len;
    if (QUEUE_GetPacket(&q, &out, &len) != 0) continue;
    const uint8_t id = out[0];
    ASSERT_TRUE(id == 1 || id == 2);
    ASSERT_EQ(len, static_cast<uint32_t>(1 + (expect_len[id]++ % 150)));
    for (uint32_t i = 0; i < len; ++i) ASSERT_EQ(out[i], id);
    ++got[id];
  }
  a.join();
  b.join();
  QUEUE_DestroyPacketBuffer(&q);
}

TEST(PlayerDecodedQueue, PlaceholderThenEmpty) {
  DECODED_QUEUE_S q;
  ASSERT_EQ(QUEUE_InitDecodedBufferQueue(&q, 3), 0u);
  DECODED_ENTRY_S* e = nullptr;
  ASSERT_EQ(QUEUE_GetDecodeData(&q, &e), 0u);
  EXPECT_EQ(e->width, 800);
  EXPECT_EQ(e->height, 600);
  EXPECT_EQ(e->y[0], 70);
  EXPECT_EQ(e->y[479999], 70);
  EXPECT_EQ(e->u[0], 128);
  EXPECT_EQ(e->v[119999], 128);
  EXPECT_EQ(QUEUE_GetDecodeData(&q, &e), 261u);
  EXPECT_EQ(QUEUE_InitDecodedBufferQueue(&q, 0), 2u);
  EXPECT_EQ(QUEUE_InitDecodedBufferQueue(nullptr, 3), 2u);
  QUEUE_DestroyDecodedBufferQueue(&q);
}

TEST(PlayerDecodedQueue, CopiesPlanesAndRefusesWhenFull) {
  pelora::ManualClock clk;
  pelora::ScopedClock scoped(clk);
  DECODED_QUEUE_S q;
  ASSERT_EQ(QUEUE_InitDecodedBufferQueue(&q, 3), 0u);
  std::vector<uint8_t> y(64 * 16, 1), u(32 * 8, 2), v(32 * 8, 3);
  QUEUE_PICTURE_S pic;
  pic.plane[0] = y.data();
  pic.plane[1] = u.data();
  pic.plane[2] = v.data();
  pic.stride[0] = 64;
  pic.stride[1] = pic.stride[2] = 32;
  pic.width = 60;
  pic.height = 16;
  // write index 1 -> target 2; the reader sits at 0: one add fits.
  ASSERT_EQ(QUEUE_AddDecodeData(&pic, 0, &q), 0u);
  // The ring is now full; the add waits ten times 5 ms of the clock and gives up.
  std::atomic<uint32_t> rc{999};
  std::atomic<int64_t> gave_up_at{0};
  const int64_t start = clk.now_ms();
  std::thread t([&] {
    rc = QUEUE_AddDecodeData(&pic, 0, &q);
    gave_up_at = clk.now_ms();
  });
  while (rc.load() == 999) {
    clk.advance(1);
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  t.join();
  EXPECT_GE(gave_up_at.load() - start, 50);
  // Generous: the clock keeps moving while a loaded machine delays the worker;
  // what matters is that it gives up after its ten waits, not after many more.
  EXPECT_LE(gave_up_at.load() - start, 150);
  EXPECT_EQ(rc.load(), 260u);
  // Overwrite drops the oldest instead.
  EXPECT_EQ(QUEUE_AddDecodeData(&pic, 1, &q), 0u);
  // The entry between placeholder and first picture comes out once, empty.
  DECODED_ENTRY_S* e = nullptr;
  ASSERT_EQ(QUEUE_GetDecodeData(&q, &e), 0u);
  EXPECT_EQ(e->y, nullptr);
  EXPECT_EQ(e->width, 0);
  ASSERT_EQ(QUEUE_GetDecodeData(&q, &e), 0u);
  EXPECT_EQ(q.entries[1].in_use.load(), 0);  // released by the next take
  ASSERT_NE(e->y, nullptr);
  EXPECT_EQ(e->width, 60);
  EXPECT_EQ(e->y_stride, 64);
  EXPECT_EQ(e->y[64 * 16 - 1], 1);
  EXPECT_EQ(e->u[0], 2);
  EXPECT_EQ(e->v[32 * 8 - 1], 3);
  EXPECT_EQ(e->in_use.load(), 1);
  pic.plane[2] = nullptr;
  EXPECT_EQ(QUEUE_AddDecodeData(&pic, 0, &q), 2u);
  QUEUE_DestroyDecodedBufferQueue(&q);
}

class PlayerReorder : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(QUEUE_InitAdjustPktSeqQueue(&q_, 10240, 10), 0u); }
  void TearDown() override { QUEUE_DestroyAdjustPktSeqQueue(&q_); }
  std::vector<uint16_t> feed(const std::vector<uint16_t>& seqs) {
    std::vector<uint16_t> out;
    for (uint16_t s : seqs) {
      auto p = rtp(s);
      EXPECT_EQ(QUEUE_AddAdjustPktSeqData(p.data(), p.size(), &q_), 0u);
      uint8_t* d;
      uint32_t len;
      while (QUEUE_GetAdjustPktSeqData(&q_, &d, &len) == 0) {
        EXPECT_EQ(len, p.size());
        out.push_back(seq_of(d));
      }
    }
    return out;
  }
  ADJUST_SEQ_QUEUE_S q_;
};

TEST_F(PlayerReorder, Cases) {
  struct Case {
    std::vector<uint16_t> in, out;
  } cases[] = {
      {{100, 102, 101}, {100, 101, 102}},
      {{100, 102, 103, 104, 105, 106, 107, 108, 109, 110}, {100}},
      {{100, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111},
       {100, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111}},
      {{65534, 65535, 0, 1}, {65534, 65535, 0, 1}},
      {{7, 7}, {7, 7}},  // a repeat of the last delivered one goes out again
      // A burst loss longer than the window: delivery resumes after the gap
      // and goes on in order.
      {{100, 120, 121, 122}, {100, 120, 121, 122}},
      // A sender restart at a far-away number.
      {{100, 101, 40000, 40001, 40002}, {100, 101, 40000, 40001, 40002}},
  };
  for (const Case& c : cases) {
    QUEUE_DestroyAdjustPktSeqQueue(&q_);
    ASSERT_EQ(QUEUE_InitAdjustPktSeqQueue(&q_, 10240, 10), 0u);
    EXPECT_EQ(feed(c.in), c.out) << "first " << c.in[0] << " size " << c.in.size();
  }
}

TEST_F(PlayerReorder, RefusesNonRtpAndOversize) {
  std::vector<uint8_t> ts(188, 0x47);
  EXPECT_EQ(QUEUE_AddAdjustPktSeqData(ts.data(), ts.size(), &q_), 2u);
  std::vector<uint8_t> big(10241, 0x80);
  EXPECT_EQ(QUEUE_AddAdjustPktSeqData(big.data(), big.size(), &q_), 2u);
  EXPECT_EQ(QUEUE_AddAdjustPktSeqData(big.data(), 0, &q_), 0u);
  uint8_t* d;
  uint32_t len;
  EXPECT_EQ(QUEUE_GetAdjustPktSeqData(&q_, &d, &len), 261u);
  ADJUST_SEQ_QUEUE_S bad;
  EXPECT_EQ(QUEUE_InitAdjustPktSeqQueue(&bad, 0, 10), 2u);
  EXPECT_EQ(QUEUE_InitAdjustPktSeqQueue(&bad, 10, 0), 2u);
}

TEST(PlayerRtpTests, VideoPacketAndFrameEnd) {
  struct Case {
    std::vector<uint8_t> pkt;
    int video, end;
  } cases[] = {
      {rtp(1, 96, false, 5), 1, 0},   {rtp(1, 96, true, 28), 1, 1},  {rtp(1, 96, false, 24), 0, 0},
      {rtp(1, 96, true, 24), 0, 1},   {rtp(1, 108, false, 99), 1, 0}, {rtp(1, 26, true, 0), 1, 1},
      {rtp(1, 0, true, 1), 0, 0},     {rtp(1, 8, false, 1), 0, 0},    {rtp(1, 50, true, 1), 0, 0},
      {std::vector<uint8_t>(188, 0x47), 0, 0}, {rtp(1, 96, true, 1, 0), 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(player_rtp::is_video_packet(c.pkt.data(), c.pkt.size()), c.video) << int(c.pkt[1]);
    EXPECT_EQ(player_rtp::is_video_frame_end(c.pkt.data(), c.pkt.size()), c.end) << int(c.pkt[1]);
  }
  // CSRCs and a header extension move the payload.
  auto p = rtp(1, 96, false, 0, 40);
  p[0] = 0x80 | 0x10 | 2;        // X bit, 2 CSRCs
  p[12 + 8 + 2] = 0;             // extension of one word
  p[12 + 8 + 3] = 1;
  p[12 + 8 + 8] = 5;             // first payload byte: IDR
  EXPECT_EQ(player_rtp::is_video_packet(p.data(), p.size()), 1);
  p[12 + 8 + 3] = 200;  // extension claims more than the packet holds
  EXPECT_EQ(player_rtp::is_video_packet(p.data(), p.size()), 0);
  EXPECT_EQ(player_rtp::frame_type_of_payload(5), -1);
  EXPECT_EQ(player_rtp::frame_type_of_payload(19), 3);
}

// Counts the file-end reports of port 5 (the last ones the test sends).
std::atomic<int> g_reports{0};
void count_report(uint32_t type, const uint8_t* msg) {
  uint32_t port, code;
  std::memcpy(&port, msg, 4);
  std::memcpy(&code, msg + 4, 4);
  if (type == 1 && port == 5 && code == 263) ++g_reports;
}

TEST(PlayerReport, ThreadDrainsQueueAndCallsBack) {
  ASSERT_EQ(Report_Init(), 0u);
  PLAYER_REPORT_MSG_S msg{};
  msg.type = PLAYER_REPORT_FILE_END;
  msg.port = 4;
  msg.code = 263;
  EXPECT_EQ(Report_SendMsg(4, nullptr), 2u);
  // No callback: messages are taken off and dropped; the queue never fills.
  for (int i = 0; i < 600; ++i) {
    uint32_t rc = 0;
    ASSERT_TRUE(pelora::testing::wait_until([&] { return (rc = Report_SendMsg(4, &msg)) != 260; })) << i;
    ASSERT_EQ(rc, 0u);
  }
  Report_SetCallback(count_report);
  // The last messages queued: once they are reported the queue is empty.
  msg.port = 5;
  for (int i = 0; i < 5; ++i) {
    uint32_t rc = 0;
    ASSERT_TRUE(pelora::testing::wait_until([&] { return (rc = Report_SendMsg(5, &msg)) != 260; })) << i;
    ASSERT_EQ(rc, 0u);
  }
  EXPECT_TRUE(pelora::testing::wait_until([] { return g_reports.load() >= 5; }, std::chrono::seconds(2)));
  // A stalled thread: 255 messages fit, the next is refused.
  Report_Stop();
  for (int i = 0; i < 255; ++i) ASSERT_EQ(Report_SendMsg(4, &msg), 0u) << i;
  EXPECT_EQ(Report_SendMsg(4, &msg), 260u);
  uint32_t type;
  const uint8_t* body;
  EXPECT_EQ(Report_GetMsg(&type, &body), 0u);
  EXPECT_EQ(type, 1u);
  Report_SetCallback(nullptr);
}

}  // namespace

// ------------------------------------------------------- sockets and rates

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include "player/core/module_net.h"

namespace {

// The rate is what arrived in the last whole second before the current
// tenth: a stream whose data stops reads 0 one second later, whatever it
// carried before, and reads its rate again a second after data comes back.
TEST(PlayerNetStats, ByteRateIsWhatArrivedInTheLastSecond) {
  struct Arrival {
    int64_t at_ms;
    uint32_t bytes;
  };
  struct Case {
    const char* name;
    std::vector<Arrival> arrivals;
    int64_t read_at_ms;
    uint32_t bytes_per_second;
  };
  // 10,000 bytes every 100 ms for 3 s: 100,000 bytes per second.
  std::vector<Arrival> steady;
  for (int64_t t = 0; t < 3000; t += 100) steady.push_back({t, 10000});
  std::vector<Arrival> resumed = steady;
  for (int64_t t = 8000; t < 9500; t += 100) resumed.push_back({t, 5000});
  const Case cases[] = {
      {"nothing yet", {}, 2000, 0},
      {"steady stream", steady, 2950, 100000},
      {"the current tenth is not counted yet", {{2950, 7000}}, 2990, 0},
      {"a tenth later it is", {{2950, 7000}}, 3000, 7000},
      {"stopped half a second ago", steady, 3500, 50000},
      {"stopped a second ago", steady, 4000, 0},
      {"stopped long ago", steady, 60000, 0},
      {"data back after a silence", resumed, 9450, 50000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pelora::ManualClock clk;
    pelora::ScopedClock scoped(clk);
    clk.advance(100000);  // a clock well past its start
    const int64_t origin = clk.now_ms();
    PLAYER_STAT_S st;
    NET_StartByteWindow(&st);
    for (const auto& a : c.arrivals) {
      clk.advance(origin + a.at_ms - clk.now_ms());
      NET_StatByteRate(a.bytes, &st);
    }
    clk.advance(origin + c.read_at_ms - clk.now_ms());
    EXPECT_EQ(NET_ByteRate(&st), c.bytes_per_second);
  }
}

TEST(PlayerNetStats, FiveOneSecondWindowsOfPacketsAndLosses) {
  pelora::ManualClock clk;
  pelora::ScopedClock scoped(clk);
  PLAYER_STAT_S st;
  NET_StartPacketWindow(&st);
  // Seven seconds, ten packets and one loss a second.
  for (int sec = 0; sec < 7; ++sec) {
    for (int i = 0; i < 10; ++i) NET_StatFrame(&st);
    NET_StatLoss(&st);
    clk.advance(1001);
  }
  NET_StatFrame(&st);  // closes the seventh second
  // The sums cover the last five windows; the packet that finds a window
  // over still counts in it, so each holds ten.
  EXPECT_EQ(st.frames_5s.load(), 50u);
  EXPECT_EQ(st.lost_5s.load(), 5u);
}

TEST(PlayerNetSocket, CreateCases) {
  NET_SOCKET_S ctx;
  // Any local address: "0.0.0.0", empty or NULL.
  for (const char* local : {"0.0.0.0", "", static_cast<const char*>(nullptr)}) {
    ASSERT_EQ(NET_CreateRecvSocket(local, 0, "127.0.0.1", 0, 0, &ctx), 0u);
    EXPECT_GE(ctx.sock, 0);
    sockaddr_in a{};
    socklen_t al = sizeof a;
    getsockname(ctx.sock, reinterpret_cast<sockaddr*>(&a), &al);
    EXPECT_EQ(a.sin_addr.s_addr, htonl(INADDR_ANY));
    int rcv = 0;
    socklen_t rl = sizeof rcv;
    getsockopt(ctx.sock, SOL_SOCKET, SO_RCVBUF, &rcv, &rl);
    EXPECT_GT(rcv, 200000);  // asked for 2 MiB; the system may cap it
    NET_CloseRecvSocket(&ctx);
    EXPECT_EQ(ctx.sock, -1);
  }
  // Transport 2: no socket, the texts and ports are kept.
  ASSERT_EQ(NET_CreateRecvSocket("127.0.0.1", 1234, "127.0.0.2", 5678, 2, &ctx), 0u);
  EXPECT_EQ(ctx.sock, -1);
  EXPECT_STREQ(ctx.remote_ip, "127.0.0.2");
  EXPECT_EQ(ctx.local_port, 1234);
  EXPECT_EQ(ctx.remote_port, 5678);
  // Failures: a local address that is no address, a port in use, a refused
  // connect; each leaves no socket behind.
  NET_SOCKET_S busy;
  ASSERT_EQ(NET_CreateRecvSocket("127.0.0.1", 0, "", 0, 0, &busy), 0u);
  sockaddr_in a{};
  socklen_t al = sizeof a;
  getsockname(busy.sock, reinterpret_cast<sockaddr*>(&a), &al);
  EXPECT_EQ(NET_CreateRecvSocket("not-an-ip", 0, "", 0, 0, &ctx), 4u);
  EXPECT_EQ(NET_CreateRecvSocket("127.0.0.1", ntohs(a.sin_port), "", 0, 0, &ctx), 4u);
  EXPECT_EQ(ctx.sock, -1);
  const uint16_t closed = pelora::testing::free_port(SOCK_STREAM);
  EXPECT_EQ(NET_CreateRecvSocket(nullptr, 0, "127.0.0.1", closed, 1, &ctx), 4u);
  EXPECT_EQ(NET_CreateRecvSocket(nullptr, 0, nullptr, closed, 1, &ctx), 4u);
  NET_CloseRecvSocket(&busy);
}

TEST(PlayerNetSocket, UdpReceiveTimesOutAndDropsOversizeDatagrams) {
  NET_SOCKET_S ctx;
  ASSERT_EQ(NET_CreateRecvSocket("127.0.0.1", 0, "", 0, 0, &ctx), 0u);
  sockaddr_in a{};
  socklen_t al = sizeof a;
  getsockname(ctx.sock, reinterpret_cast<sockaddr*>(&a), &al);
  std::vector<uint8_t> buf(NET_RECV_MAX);
  uint32_t len = 99;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(NET_RecvPacket(&ctx, buf.data(), &len), 0u);
  EXPECT_EQ(len, 0u);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(450));
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  std::vector<uint8_t> big(NET_RECV_MAX + 1, 0x80), ok(NET_RECV_MAX, 0x81);
  sendto(s, big.data(), big.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  sendto(s, ok.data(), ok.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  EXPECT_EQ(NET_RecvPacket(&ctx, buf.data(), &len), 0u);
  EXPECT_EQ(len, 0u);  // cut datagram dropped
  EXPECT_EQ(NET_RecvPacket(&ctx, buf.data(), &len), 0u);
  EXPECT_EQ(len, NET_RECV_MAX);
  EXPECT_EQ(buf[0], 0x81);
  close(s);
  NET_CloseRecvSocket(&ctx);
}

TEST(PlayerNetSocket, TcpPeerCloseIsSix) {
  const int l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  listen(l, 1);
  socklen_t al = sizeof a;
  getsockname(l, reinterpret_cast<sockaddr*>(&a), &al);
  NET_SOCKET_S ctx;
  ASSERT_EQ(NET_CreateRecvSocket(nullptr, 0, "127.0.0.1", ntohs(a.sin_port), 1, &ctx), 0u);
  const int c = accept(l, nullptr, nullptr);
  uint8_t buf[64];
  uint32_t len = 77;
  EXPECT_EQ(NET_TcpRecvMsg(ctx.sock, buf, sizeof buf, &len), 0u);  // 50 ms, nothing
  EXPECT_EQ(len, 0u);
  ASSERT_EQ(send(c, "abc", 3, 0), 3);
  ASSERT_TRUE(pelora::testing::wait_until([&] {
    NET_TcpRecvMsg(ctx.sock, buf, 2, &len);
    return len > 0;
  }));
  EXPECT_EQ(len, 2u);  // never past the room given
  close(c);
  uint32_t rc = 0;
  ASSERT_TRUE(pelora::testing::wait_until([&] {
    rc = NET_TcpRecvMsg(ctx.sock, buf, sizeof buf, &len);
    return rc != 0;
  }));
  EXPECT_EQ(rc, 6u);
  NET_CloseRecvSocket(&ctx);
  close(l);
}

}  // namespace
