// Play-port parts on their own: queues, frame-rate estimate, picture-queue
// depth, smooth-play pacing on a manual clock, the port table and the
// interface's argument checks, the identification packet, the decoding glue,
// the ports' RTP/JPEG header rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/clock.h"
#include "common/testing/test_support.h"
#include "devsdk/src/play/xp_port.h"
#include "player/codec/rtp_jpeg.h"
#include "player/mp4/mp4_test_media.h"

namespace {

struct PlayEnv : ::testing::Environment {
  void SetUp() override { ASSERT_EQ(0u, XPlayer_Init()); }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new PlayEnv);

}  // namespace

TEST(PacketQueue, SlotLimitsAndFullQueue) {
  XP_PACKET_BUFFER_S q;
  ASSERT_EQ(0u, XXQUEUE_InitPacketBuffer(&q, 500));
  std::vector<uint8_t> big(10237, 0x80);
  EXPECT_EQ(XP_ERR_PARAM, XXQUEUE_AddPacket(big.data(), 10237, &q));
  EXPECT_EQ(0u, XXQUEUE_AddPacket(big.data(), 10236, &q));
  uint8_t* data = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(0u, XXQUEUE_GetPacket(&q, &data, &len));
  EXPECT_EQ(10236u, len);
  // 498 in and out leaves both indexes at 498; five more wrap the writer to 3.
  for (int i = 0; i < 497; ++i) {
    ASSERT_EQ(0u, XXQUEUE_AddPacket(big.data(), 1, &q));
    ASSERT_EQ(0u, XXQUEUE_GetPacket(&q, &data, &len));
  }
  for (uint8_t i = 0; i < 5; ++i) ASSERT_EQ(0u, XXQUEUE_AddPacket(&i, 1, &q));
  uint32_t count = 0;
  XXQUEUE_GetPacketNum(&q, &count);
  EXPECT_EQ(5u, count);
  for (uint8_t i = 0; i < 5; ++i) {
    ASSERT_EQ(0u, XXQUEUE_GetPacket(&q, &data, &len));
    EXPECT_EQ(i, data[0]);
  }
  EXPECT_EQ(XP_ERR_EMPTY, XXQUEUE_GetPacket(&q, &data, &len));
  for (int i = 0; i < 499; ++i) ASSERT_EQ(0u, XXQUEUE_AddPacket(big.data(), 100, &q)) << i;
  EXPECT_EQ(XP_ERR_FULL, XXQUEUE_AddPacket(big.data(), 100, &q));
  XXQUEUE_FreePacketBuffer(&q);
}

TEST(PictureQueue, SizesLimitsAndPackedCopy) {
  XP_YUV_QUEUE_S q;
  ASSERT_EQ(0u, XXYUV_InitQueue(&q, 30, 1920, 1080));
  EXPECT_EQ(25u, q.ulSlots);
  EXPECT_EQ(1936u * 1096u, q.ulSlotSize);
  XP_DECODED_S huge{};
  std::vector<uint8_t> plane(4000 * 2, 1);
  huge.apucPlane[0] = huge.apucPlane[1] = huge.apucPlane[2] = plane.data();
  huge.aullLine[0] = 4000;
  huge.aullLine[1] = huge.aullLine[2] = 2000;
  huge.ullWidth = 4000;
  huge.ullHeight = 3000;
  EXPECT_EQ(XP_ERR_FULL, XXYUV_PutPicture(&q, &huge));
  XXYUV_DestroyQueue(&q);

  ASSERT_EQ(0u, XXYUV_InitQueue(&q, 1, 0, 0));
  EXPECT_EQ(12582912u, q.ulSlotSize);
  XP_YUV_NODE_S* node = nullptr;
  EXPECT_EQ(XP_ERR_EMPTY, XXYUV_PeekPicture(&q, &node));
  EXPECT_EQ(XP_ERR_EMPTY, XXYUV_PopPicture(&q));
  // A 6 x 4 picture with padded lines comes out packed.
  std::vector<uint8_t> y(8 * 4), u(5 * 2), v(5 * 2);
  for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i);
  for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<uint8_t>(100 + i), v[i] = static_cast<uint8_t>(200 + i);
  XP_DECODED_S pic{};
  pic.apucPlane[0] = y.data();
  pic.apucPlane[1] = u.data();
  pic.apucPlane[2] = v.data();
  pic.aullLine[0] = 8;
  pic.aullLine[1] = pic.aullLine[2] = 5;
  pic.ullWidth = 6;
  pic.ullHeight = 4;
  ASSERT_EQ(0u, XXYUV_PutPicture(&q, &pic));
  EXPECT_EQ(XP_ERR_FULL, XXYUV_PutPicture(&q, &pic));  // one picture fills a queue of depth 1
  EXPECT_EQ(1u, XXYUV_GetPictureNum(&q));
  ASSERT_EQ(0u, XXYUV_PeekPicture(&q, &node));
  EXPECT_EQ(6u, node->ulYLine);
  EXPECT_EQ(3u, node->ulULine);
  EXPECT_EQ(8, node->pucY[6]);   // row 1 starts at source offset 8
  EXPECT_EQ(105, node->pucU[3]); // chroma row 1 at source offset 5
  EXPECT_EQ(205, node->pucV[3]);
  ASSERT_EQ(0u, XXYUV_PopPicture(&q));
  EXPECT_EQ(0u, XXYUV_GetPictureNum(&q));
  XXYUV_DestroyQueue(&q);
  XXYUV_DestroyQueue(&q);  // harmless twice
}

TEST(PortManager, PictureQueueDepthCoversAbout400ms) {
  const struct {
    uint32_t interval, depth;
  } cases[] = {{40, 10}, {33, 13}, {100, 4}, {1, 400}};
  for (const auto& c : cases) EXPECT_EQ(c.depth, XXPlayer_YuvDepth(c.interval)) << c.interval;
}

TEST(PortManager, FrameRateFromTimeStamps) {
  XP_PORT_S p;
  XXPlayer_UpdateFrameRate(&p, 90000);
  EXPECT_EQ(0u, p.ulFrameInterval.load());
  XXPlayer_UpdateFrameRate(&p, 90000);  // same time stamp: nothing changes
  EXPECT_EQ(0u, p.ulFrameRate.load());
  XXPlayer_UpdateFrameRate(&p, 93600);
  EXPECT_EQ(40u, p.ulFrameInterval.load());
  EXPECT_EQ(25u, p.ulFrameRate.load());
  XXPlayer_UpdateFrameRate(&p, 93600 + 90 * 1500);  // more than a second: start over
  EXPECT_EQ(0u, p.ulFrameInterval.load());
  EXPECT_EQ(0u, p.ullPrevVideoTs);
  EXPECT_EQ(25u, p.ulFrameRate.load());
}

// Pacing reads the injectable clock: a manual clock moves only by the sleeps
// the schedule asks for, so every due time is exact.
class SmoothPlay : public ::testing::Test {
 protected:
  SmoothPlay() : scope_(clk_) { s_.lInterval.store(40); }
  int32_t Show(int64_t arrive) { return XXPlayer_SmoothPlan(&s_, arrive, clk_.wall_ms(), 25); }
  pelora::ManualClock clk_;
  pelora::ScopedClock scope_;
  XP_SMOOTH_S s_;
};

TEST_F(SmoothPlay, SteadyStreamShownFiftyMsAfterArrival) {
  for (int i = 0; i < 50; ++i) {
    const int64_t arrive = clk_.wall_ms();
    EXPECT_EQ(50, Show(arrive)) << i;
    clk_.advance(40);
  }
  EXPECT_EQ(0, s_.lResyncCount);
  EXPECT_EQ(1, s_.lState);
}

TEST_F(SmoothPlay, LongGapRestartsAndLongSleepIsCut) {
  int64_t arrive = clk_.wall_ms();
  EXPECT_EQ(50, Show(arrive));
  arrive += 900;  // more than 20 intervals later
  clk_.advance(900);
  EXPECT_EQ(50, Show(arrive));
  EXPECT_EQ(1, s_.lResyncCount);
  // Due 120 ms ahead: shown after one interval instead, due time moved.
  s_.llPrevDue = clk_.wall_ms() + 120 - 40;
  s_.llPrevArrive = clk_.wall_ms();
  EXPECT_EQ(40, Show(clk_.wall_ms()));
  EXPECT_EQ(2, s_.lResyncCount);
  EXPECT_EQ(clk_.wall_ms() + 40, s_.llPrevDue);
}

TEST_F(SmoothPlay, SlowStreamsAreNotPaced) { EXPECT_EQ(-1, XXPlayer_SmoothPlan(&s_, clk_.wall_ms(), clk_.wall_ms(), 8)); }

TEST_F(SmoothPlay, WindowBehindArrivalShrinksScheduleOncePerWindow) {
  // Pictures shown 130 ms after arrival for a whole window of 500 (each
  // one reaches the YUV thread 100 ms after it arrived).
  int64_t arrive = clk_.wall_ms() - 100;
  Show(arrive);
  s_.llPrevDue = arrive + 130;
  s_.lRunMin = 1000;
  for (int i = 1; i < 500; ++i) {
    arrive += 40;
    clk_.advance(40);
    EXPECT_EQ(30, Show(arrive)) << i;
    EXPECT_EQ(0, s_.lStep) << i;
  }
  EXPECT_EQ(130, s_.lLastMin);
  // The next picture starts a -1 ms adjustment of 130 - 100 steps.
  arrive += 40;
  clk_.advance(40);
  Show(arrive);
  EXPECT_EQ(-1, s_.lStep);
  EXPECT_EQ(2, s_.lState);
  EXPECT_EQ(29, s_.lRemain);
  EXPECT_EQ(1, s_.lSlowed);
  for (int i = 0; i < 29; ++i) {
    arrive += 40;
    clk_.advance(40);
    Show(arrive);
  }
  EXPECT_EQ(0, s_.lStep);
  EXPECT_EQ(1, s_.lState);
  // Still the same window: no second adjustment.
  arrive += 40;
  clk_.advance(40);
  Show(arrive);
  EXPECT_EQ(0, s_.lStep);
}

TEST(PortTable, AllPortsRotationAndInterfaceChecks) {
  std::vector<uint32_t> ports;
  uint32_t p = 0;
  for (uint32_t i = 0; i < XP_MAX_PORTS; ++i) {
    ASSERT_EQ(0u, XPlayer_GetPort(&p));
    ports.push_back(p);
  }
  EXPECT_EQ(XP_ERR_PORT, XPlayer_GetPort(&p));
  for (uint32_t q : ports) XPlayer_FreePort(q);
  // Allocation goes round the table: after taking 20 and giving 5 back the
  // next port is 20, not 5.
  ports.clear();
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(0u, XPlayer_GetPort(&p));
    ports.push_back(p);
  }
  EXPECT_EQ(19u, ports.back());
  XPlayer_FreePort(5);
  ASSERT_EQ(0u, XPlayer_GetPort(&p));
  EXPECT_EQ(20u, p);
  ports.push_back(p);

  EXPECT_EQ(XP_ERR_PARAM, XPlayer_GetPort(nullptr));
  EXPECT_EQ(XP_ERR_PORT, XPlayer_OpenNetStream(129, "0.0.0.0", 0, "0.0.0.0", 0, 0));
  EXPECT_EQ(XP_ERR_PORT, XPlayer_OpenNetStream(128, "0.0.0.0", 0, "0.0.0.0", 0, 0));
  EXPECT_EQ(XP_ERR_NOT_SUPPORTED, XPlayer_StopVoiceSvc(p));
  XPlayer_FreePort(200);
  EXPECT_EQ(0u, XPlayer_CloseNetStream(p));  // never opened
  EXPECT_EQ(XP_ERR_PARAM, XPlayer_InputMediaData(p, reinterpret_cast<const uint8_t*>("x"), 1));
  ASSERT_EQ(0u, XPlayer_OpenInputStream(p, nullptr, 0));
  EXPECT_EQ(0u, XPlayer_InputMediaData(p, nullptr, 0));
  // Neither TS nor RTP: the raw-data callback is not called, the packet is queued.
  EXPECT_EQ(0u, XPlayer_SetPacketBuffer(p, 100, 20000));
  EXPECT_EQ(XP_SLOTS_MIN, XXPlayer_GetPortInfo(p)->ulSlots);
  EXPECT_EQ(XP_START_DELAY_MAX, XXPlayer_GetPortInfo(p)->ulStartDelay);
  EXPECT_EQ(0u, XPlayer_CloseInputStream(p));
  for (uint32_t q : ports)
    if (q != 5) XPlayer_FreePort(q);
}

TEST(Identification, PacketBytesAndIdentifierLimit) {
  XP_NAT_PARAM_S nat;
  XXNET_SetNatParam(1, "0123456789abcdefXYZW", &nat);  // 20 characters: the first 16 kept
  uint8_t pkt[XP_NAT_PKT_LEN];
  XXNET_BuildNatPkt(&nat, pkt);
  const uint8_t want[28] = {0x24, 0x00, 0x00, 0x18, 0xFF, 0xFD, 0x00, 0x30, 0x00, 0x01, '0', '1', '2', '3',
                            '4',  '5',  '6',  '7',  '8',  '9',  'a',  'b',  'c',  'd',  'e', 'f', 0,   0};
  EXPECT_EQ(0, std::memcmp(want, pkt, sizeof want));
  XXNET_SetNatParam(1, "short", &nat);
  XXNET_BuildNatPkt(&nat, pkt);
  EXPECT_EQ(0, std::memcmp("short\0\0\0\0\0\0\0\0\0\0\0", pkt + 10, 16));
}

TEST(DecodingGlue, G711OutputSizedFromInput) {
  XP_CODEC_S c{};
  c.llPayload = -1;
  ASSERT_EQ(0u, XXCODE_CreateCode(1, XP_PAYLOAD_G711A, &c));
  XP_DECODED_S out{};
  std::vector<uint8_t> frame(160, 0xD5);
  ASSERT_EQ(0u, XXCODE_Decoder(&c, frame.data(), frame.size(), &out));
  EXPECT_EQ(320u, out.aullLine[0]);
  EXPECT_EQ(0u, out.ullSampleRate);
  // Larger than the 3000-byte work buffer holds: decoded whole, not overrun.
  frame.assign(4000, 0xD5);
  ASSERT_EQ(0u, XXCODE_Decoder(&c, frame.data(), frame.size(), &out));
  EXPECT_EQ(8000u, out.aullLine[0]);
  XXCODE_DestroyCode(&c);
  EXPECT_EQ(-1, c.llPayload);
  XXCODE_DestroyCode(&c);  // an empty record only resets
}

TEST(DecodingGlue, CreationByPayloadCode) {
  const struct {
    uint32_t direction;
    int32_t payload;
    uint32_t rc;
  } cases[] = {{1, XP_PAYLOAD_JPEG, 7},  {1, XP_PAYLOAD_AUDIO1, 7}, {1, XP_PAYLOAD_AUDIO2, 7}, {1, 9, 2},
               {1, XP_PAYLOAD_PCM, 0},   {0, XP_PAYLOAD_G711U, 0},  {0, XP_PAYLOAD_H264, 7},   {0, 9, 2},
               {2, XP_PAYLOAD_H264, 2}};
  for (const auto& k : cases) {
    XP_CODEC_S c{};
    EXPECT_EQ(k.rc, XXCODE_CreateCode(k.direction, k.payload, &c)) << k.direction << "/" << k.payload;
    XXCODE_DestroyCode(&c);
  }
  XP_CODEC_S pcm{};
  ASSERT_EQ(0u, XXCODE_CreateCode(1, XP_PAYLOAD_PCM, &pcm));
  const uint8_t data[4] = {1, 2, 3, 4};
  XP_DECODED_S out{};
  ASSERT_EQ(0u, XXCODE_Decoder(&pcm, data, 4, &out));
  EXPECT_EQ(data, out.apucPlane[0]);
  EXPECT_EQ(3u, out.ullSampleRate);
  int32_t w = 0, h = 0;
  XXCODE_H265MaxSize(0, &w, &h);
  EXPECT_EQ(800, w);
  XXCODE_H265MaxSize(7, &w, &h);
  EXPECT_EQ(2600, w);
  EXPECT_EQ(1600, h);
}

// No size hints: the H.265 decoder starts at 800 x 600 and a 2560 x 1440
// stream is refused (544) at classes 0, 1 and 2, decoded from class 3 on.
TEST(DecodingGlue, H265MaximumGrowsBySizeClass) {
  if (!pelora::testing::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  pelora::testing::TempDir dir;
  const auto es = pelora::mp4test::make_es(dir.path(), true, 1, 25, 1, "2560x1440");
  const auto aus = pelora::mp4test::split_access_units(es, true);
  ASSERT_FALSE(aus.empty());
  const auto& key = aus[0].bytes;
  for (uint32_t cls = 0; cls < 4; ++cls) {
    XP_CODEC_S c{};
    c.ulSizeClass = cls;
    ASSERT_EQ(0u, XXCODE_CreateCode(1, XP_PAYLOAD_H265, &c)) << cls;
    XP_DECODED_S out{};
    uint32_t rc = XXCODE_Decoder(&c, key.data(), key.size(), &out);
    if (rc == XP_ERR_NEED_MORE) rc = XXCODE_Decoder(&c, nullptr, 0, &out);  // the kit's one-frame delay
    if (cls < 3) {
      EXPECT_EQ(XP_ERR_H265_TOO_BIG, rc) << cls;
    } else {
      ASSERT_EQ(0u, rc);
      EXPECT_EQ(2560u, out.ullWidth);
      EXPECT_EQ(1440u, out.ullHeight);
    }
    XXCODE_DestroyCode(&c);
  }
}

// RTP/JPEG on the ports: the JPEG header is rebuilt as type 1 with tables
// for Q + 1, whatever type the sender's header names; fragments follow it.
TEST(PortRtp, JpegHeadersRebuiltAsTypeOneWithTablesForQPlusOne) {
  struct Case {
    uint8_t type, q, w8, h8;
  } cases[] = {{0, 50, 80, 45}, {1, 75, 160, 90}, {1, 1, 2, 2}};
  std::vector<uint8_t> frame_buf(XP_FRAME_BUF_SIZE);
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.q));
    XP_RTP_STREAM_INFO_S s;
    ASSERT_EQ(XXRTP_Init(&s, frame_buf.data()), 0u);
    const std::vector<uint8_t> scan1(900, 0x11), scan2(300, 0x22);
    auto packet = [&](uint16_t seq, bool marker, uint32_t offset, const std::vector<uint8_t>& scan) {
      std::vector<uint8_t> p = {0x80, static_cast<uint8_t>((marker ? 0x80 : 0) | 26), static_cast<uint8_t>(seq >> 8),
                                static_cast<uint8_t>(seq), 0, 0, 0x10, 0, 0, 0, 0, 1};
      const uint8_t main_header[8] = {0, static_cast<uint8_t>(offset >> 16), static_cast<uint8_t>(offset >> 8),
                                      static_cast<uint8_t>(offset), c.type, c.q, c.w8, c.h8};
      p.insert(p.end(), main_header, main_header + 8);
      p.insert(p.end(), scan.begin(), scan.end());
      return p;
    };
    const auto p1 = packet(10, false, 0, scan1);
    const auto p2 = packet(11, true, static_cast<uint32_t>(scan1.size()), scan2);
    EXPECT_EQ(XXRTP_SpellFrame(p1.data(), static_cast<uint32_t>(p1.size()), &s), XP_ERR_INCOMPLETE);
    ASSERT_EQ(XXRTP_SpellFrame(p2.data(), static_cast<uint32_t>(p2.size()), &s), 0u);
    EXPECT_EQ(s.ulPayload, static_cast<uint32_t>(XP_PAYLOAD_JPEG));
    unsigned char lqt[64], cqt[64], head[RTP_JPEG_MAX_HEADER_LEN];
    MakeTables(c.q + 1, lqt, cqt);
    const int n = MakeHeaders(head, 1, c.w8 * 8, c.h8 * 8, lqt, cqt, 0);
    ASSERT_GT(n, 0);
    std::vector<uint8_t> want(head, head + n);
    want.insert(want.end(), scan1.begin(), scan1.end());
    want.insert(want.end(), scan2.begin(), scan2.end());
    want.insert(want.end(), {0xFF, 0xD9});  // the end of image the scan lacked
    ASSERT_EQ(s.ulFrameLen, want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), s.pucFrame));
    XXRTP_Free(&s);
  }
}
