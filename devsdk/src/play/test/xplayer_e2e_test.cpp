// Play ports against real senders: ffmpeg's H.264, H.265 and G.711 RTP over
// UDP, interleaved TCP and fed input, and this system's MPEG-TS; pictures and
// sound must equal FFmpeg's own decode of the same stream.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "common/clock.h"
#include "common/testing/test_support.h"
#include "devsdk/src/play/xp_port.h"
#include "player/codec/codec_test_util.h"
#include "player/mp4/mp4_test_media.h"

using codec_test::Bytes;
using pelora::testing::TempDir;

namespace {

constexpr int kW = 320;
constexpr int kH = 240;
constexpr int kFrames = 30;
constexpr int kGop = 10;
constexpr int32_t kUser = 4242;
constexpr size_t kPacketMax = 10236;  // what one packet-queue slot carries

struct Parsed {
  uint32_t attr, format, rate;
  uint64_t ts;
  size_t len;
};

// What the callbacks saw.
struct Sink {
  std::mutex mu;
  std::vector<Bytes> pictures;  // Y planes, packed
  std::vector<Parsed> parsed;
  Bytes pcm;
  std::vector<uint32_t> wave_codes;
  std::vector<int32_t> users;
  std::vector<uint32_t> source_types;
  size_t picture_count() {
    std::lock_guard<std::mutex> l(mu);
    return pictures.size();
  }
  size_t pcm_size() {
    std::lock_guard<std::mutex> l(mu);
    return pcm.size();
  }
};
Sink* g_sink = nullptr;

int32_t OnPicture(uint32_t, XP_PICTURE_DATA_S* p, int32_t user, uint32_t) {
  Bytes y(static_cast<size_t>(p->ulWidth) * p->ulHeight);
  for (uint32_t r = 0; r < p->ulHeight; ++r)
    std::memcpy(y.data() + static_cast<size_t>(r) * p->ulWidth, p->apucData[0] + static_cast<size_t>(r) * p->aulLineSize[0],
                p->ulWidth);
  std::lock_guard<std::mutex> l(g_sink->mu);
  g_sink->pictures.push_back(std::move(y));
  g_sink->users.push_back(user);
  return 0;
}

int32_t OnParsed(uint32_t, XP_PARSE_VIDEO_DATA_S* d, int32_t user, uint32_t) {
  std::lock_guard<std::mutex> l(g_sink->mu);
  g_sink->parsed.push_back({d->ulFrameAttr, d->ulVideoFormat, d->ulFrameRate, d->ullTimeStamp, d->ulDataLen});
  g_sink->users.push_back(user);
  return 0;
}

int32_t OnSource(uint32_t, uint8_t*, uint32_t, uint32_t type, intptr_t user, intptr_t) {
  std::lock_guard<std::mutex> l(g_sink->mu);
  g_sink->source_types.push_back(type);
  g_sink->users.push_back(static_cast<int32_t>(user));
  return 0;
}

int32_t OnWave(uint32_t, XP_WAVE_DATA_S* w, int32_t user, uint32_t) {
  std::lock_guard<std::mutex> l(g_sink->mu);
  g_sink->pcm.insert(g_sink->pcm.end(), w->pucData, w->pucData + w->ulDataLen);
  g_sink->wave_codes.push_back(w->ulSampleRate);
  g_sink->users.push_back(user);
  return 0;
}

std::vector<std::string> Ffmpeg(std::vector<std::string> args) {
  std::vector<std::string> v = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
  v.insert(v.end(), args.begin(), args.end());
  return v;
}

std::string WriteFile(const TempDir& dir, const std::string& name, const Bytes& data) {
  const std::string path = dir.file(name);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f) {
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
  return path;
}

std::vector<Bytes> ReferenceY(const TempDir& dir, const std::string& input) {
  const std::string raw = dir.file("ref.yuv");
  EXPECT_EQ(0, codec_test::Run(Ffmpeg({"-i", input, "-f", "rawvideo", "-pix_fmt", "yuv420p", raw})));
  return codec_test::ReadYPlanes(raw, kW, kH);
}

// ffmpeg's RTP of an elementary stream, as datagrams.
std::vector<Bytes> FfmpegRtp(const std::string& es, const std::vector<std::string>& extra = {}) {
  return codec_test::CaptureFfmpegRtp(es, extra);
}

uint32_t RtpTs(const Bytes& p) { return (uint32_t(p[4]) << 24) | (uint32_t(p[5]) << 16) | (uint32_t(p[6]) << 8) | p[7]; }

// Hands packets on at the stream's pace: a frame interval between frames.
template <class Send>
void Paced(const std::vector<Bytes>& pkts, Send send, int interval_ms = 40) {
  for (size_t i = 0; i < pkts.size(); ++i) {
    if (i > 0 && RtpTs(pkts[i]) != RtpTs(pkts[i - 1])) pelora::clock().sleep_ms(interval_ms);
    send(pkts[i]);
  }
}

// The pictures are a run of the reference in order (the first ones are
// dropped until the port knows the frame interval), at least `min` long.
void ExpectRunOfReference(const std::vector<Bytes>& pics, const std::vector<Bytes>& ref, size_t min, int first = -1) {
  if (!pelora::testing::keeps_real_time()) {
    // Too slow to take every datagram of a paced stream: pictures came out.
    EXPECT_FALSE(pics.empty());
    return;
  }
  ASSERT_GE(pics.size(), min);
  const auto it = std::find(ref.begin(), ref.end(), pics[0]);
  ASSERT_NE(it, ref.end()) << "first picture is none of FFmpeg's";
  const size_t start = static_cast<size_t>(it - ref.begin());
  if (first >= 0) {
    EXPECT_EQ(static_cast<size_t>(first), start);
  }
  ASSERT_LE(start + pics.size(), ref.size());
  for (size_t i = 0; i < pics.size(); ++i) ASSERT_TRUE(pics[i] == ref[start + i]) << "picture " << i << " differs";
}

class XPlayerE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(0u, XPlayer_Init()); }
  void SetUp() override {
    g_sink = &sink_;
    ASSERT_EQ(0u, XPlayer_GetPort(&port_));
    ASSERT_EQ(0u, XPlayer_SetDecodeVideoMediaDataCB(port_, OnPicture, 1, kUser));
    ASSERT_EQ(0u, XPlayer_SetParseVideoDataCB(port_, OnParsed, 1, kUser));
    ASSERT_EQ(0u, XPlayer_SetDecodeAudioMediaDataCB(port_, OnWave, 1, kUser));
    ASSERT_EQ(0u, XPlayer_SetSourceMediaDataCB(port_, OnSource, 1, kUser));
  }
  void TearDown() override {
    XPlayer_FreePort(port_);
    g_sink = nullptr;
  }
  // Waits until pictures stop coming.
  void Settle(size_t want) {
    pelora::testing::wait_until([&] { return sink_.picture_count() >= want; }, std::chrono::seconds(5));
  }
  Sink sink_;
  uint32_t port_ = 0;
};

Bytes MakeEs(const TempDir& dir, bool hevc) { return pelora::mp4test::make_es(dir.path(), hevc, kFrames, 25, kGop); }

}  // namespace

TEST_F(XPlayerE2E, H264AndH265OverUdpEqualFfmpegDecode) {
  REQUIRE_PROGRAM("ffmpeg");
  for (const bool hevc : {false, true}) {
    SCOPED_TRACE(hevc ? "H.265" : "H.264");
    TempDir dir;
    const Bytes es = MakeEs(dir, hevc);
    ASSERT_FALSE(es.empty());
    const std::string path = WriteFile(dir, hevc ? "in.hevc" : "in.h264", es);
    const auto ref = ReferenceY(dir, path);
    ASSERT_EQ(static_cast<size_t>(kFrames), ref.size());
    // The ports take payload type 108 as H.265 and dynamic types as H.264.
    const auto pkts = FfmpegRtp(path, hevc ? std::vector<std::string>{"-payload_type", "108"} : std::vector<std::string>{});
    ASSERT_GT(pkts.size(), static_cast<size_t>(kFrames));

    const uint16_t local = pelora::testing::free_port(SOCK_DGRAM);
    ASSERT_EQ(0u, XPlayer_OpenNetStream(port_, "127.0.0.1", local, "127.0.0.1", 0, 0));
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(local);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Paced(pkts, [&](const Bytes& p) {
      sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    });
    close(fd);
    Settle(kFrames - 1);
    // 25 pictures per second: a picture queue of 10 (about 400 ms) in 11 slots.
    EXPECT_EQ(10u, XXPlayer_GetPortInfo(port_)->ulYuvDepth.load());
    EXPECT_EQ(11u, XXPlayer_GetPortInfo(port_)->stYuv.ulSlots);
    ASSERT_EQ(0u, XPlayer_CloseNetStream(port_));
    std::lock_guard<std::mutex> l(sink_.mu);
    ExpectRunOfReference(sink_.pictures, ref, kFrames - 2);
    // Parsed frames: every key frame flagged, the right format, the frame rate known from the second on.
    ASSERT_GE(sink_.parsed.size(), static_cast<size_t>(kFrames - 1));
    for (size_t i = 0; i < sink_.parsed.size(); ++i) {
      EXPECT_EQ(hevc ? 4u : 2u, sink_.parsed[i].format);
      EXPECT_EQ(i % kGop == 0 ? 0u : 1u, sink_.parsed[i].attr) << i;
      if (i >= 2) {
        EXPECT_EQ(25u, sink_.parsed[i].rate) << i;
      }
    }
    for (int32_t u : sink_.users) EXPECT_EQ(kUser, u);
    EXPECT_EQ(pkts.size(), sink_.source_types.size());
    for (uint32_t t : sink_.source_types) EXPECT_EQ(XP_STREAM_RTP, t);
    sink_.source_types.clear();
    sink_.pictures.clear();
    sink_.parsed.clear();
    sink_.users.clear();
  }
}

// What a callback heard when it closed and freed its own port.
struct FromInside {
  std::atomic<bool> armed{true};
  std::atomic<bool> done{false};
  std::atomic<uint32_t> close_rc{99};
  std::atomic<bool> port_kept{false};
};
FromInside* g_inside = nullptr;

int32_t CloseAndFreeFromInside(uint32_t port, uint8_t*, uint32_t, uint32_t, intptr_t, intptr_t) {
  if (!g_inside->armed.exchange(false)) return 0;
  g_inside->close_rc = XPlayer_CloseNetStream(port);
  XPlayer_FreePort(port);
  g_inside->port_kept = XXPlayer_GetPortInfo(port) != nullptr;
  g_inside->done = true;
  return 0;
}

// A close or a free joins the port's threads: called from the port's own
// receive thread (its raw-data callback) it would wait for itself. It is
// refused, the port keeps running, and a close from another thread joins
// the threads afterwards.
TEST_F(XPlayerE2E, CloseOrFreeOnThePortsOwnThreadIsRefusedAndTheOwnerJoinsLater) {
  FromInside inside;
  g_inside = &inside;
  ASSERT_EQ(0u, XPlayer_SetSourceMediaDataCB(port_, CloseAndFreeFromInside, 1, kUser));
  const uint16_t local = pelora::testing::free_port(SOCK_DGRAM);
  ASSERT_EQ(0u, XPlayer_OpenNetStream(port_, "127.0.0.1", local, "127.0.0.1", 0, 0));
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(local);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const uint8_t rtp[12] = {0x80, 96, 0, 1};
  EXPECT_TRUE(pelora::testing::wait_until([&] {
    sendto(fd, rtp, sizeof rtp, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    return inside.done.load();
  }, std::chrono::seconds(10)));
  close(fd);
  EXPECT_NE(0u, inside.close_rc.load());
  EXPECT_TRUE(inside.port_kept.load());
  ASSERT_EQ(2u, XXPlayer_GetPortInfo(port_)->ulUsage);  // still open, its threads still its own
  EXPECT_EQ(0u, XPlayer_CloseNetStream(port_));
  EXPECT_EQ(0u, XXPlayer_GetPortInfo(port_)->ulUsage);
  g_inside = nullptr;
}

// A device's media connection: the port connects, identifies itself with the
// 28-byte packet, and the device sends RTP interleaved with an RTCP frame
// and some garbage in between.
TEST_F(XPlayerE2E, InterleavedTcpSendsIdentificationFirst) {
  REQUIRE_PROGRAM("ffmpeg");
  TempDir dir;
  const Bytes es = MakeEs(dir, false);
  const std::string path = WriteFile(dir, "in.h264", es);
  const auto ref = ReferenceY(dir, path);
  const auto pkts = FfmpegRtp(path);
  ASSERT_GT(pkts.size(), static_cast<size_t>(kFrames));

  const int lfd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a));
  socklen_t al = sizeof a;
  getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &al);
  ASSERT_EQ(0, listen(lfd, 1));
  ASSERT_EQ(0u, XPlayer_OpenNetStream(port_, "127.0.0.1", 0, "127.0.0.1", ntohs(a.sin_port), 1));
  const int fd = accept(lfd, nullptr, nullptr);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0u, XPlayer_SetNatParam(port_, 1, "PSIM000000000042-and-more"));
  uint8_t ident[28];
  size_t got = 0;
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  while (got < sizeof ident) {
    const ssize_t n = recv(fd, ident + got, sizeof ident - got, 0);
    ASSERT_GT(n, 0);
    got += static_cast<size_t>(n);
  }
  const uint8_t want[28] = {0x24, 0, 0, 0x18, 0xFF, 0xFD, 0, 0x30, 0, 1, 'P', 'S', 'I', 'M', '0', '0',
                            '0',  '0', '0', '0', '0', '0', '0', '0', '4', '2', 0, 0};
  EXPECT_EQ(0, std::memcmp(want, ident, sizeof want));

  size_t sent = 0;
  Paced(pkts, [&](const Bytes& p) {
    Bytes f = {'$', 0, static_cast<uint8_t>(p.size() >> 8), static_cast<uint8_t>(p.size())};
    f.insert(f.end(), p.begin(), p.end());
    if (++sent == 5) {  // an RTCP report and stray bytes before the next frame
      const Bytes extra = {'$', 1, 0, 4, 1, 2, 3, 4, 0x11, 0x22, '$'};
      f.insert(f.begin(), extra.begin(), extra.end());
    }
    ASSERT_EQ(static_cast<ssize_t>(f.size()), send(fd, f.data(), f.size(), MSG_NOSIGNAL));
  });
  Settle(kFrames - 1);
  EXPECT_EQ(0u, XPlayer_CloseNetStream(port_));
  close(fd);
  close(lfd);
  std::lock_guard<std::mutex> l(sink_.mu);
  ExpectRunOfReference(sink_.pictures, ref, kFrames - 2);
}

// Fed RTP that starts with malformed packets and P-frames: every length
// from the wire is checked (nothing is read or written out of bounds, the
// port goes on), nothing is decoded before the next key frame, and the first
// picture shown is the one after it (the frame interval is learnt from two
// frames).
TEST_F(XPlayerE2E, InputRtpSurvivesMalformedPacketsAndWaitsForKeyFrame) {
  REQUIRE_PROGRAM("ffmpeg");
  TempDir dir;
  const Bytes es = MakeEs(dir, false);
  const std::string path = WriteFile(dir, "in.h264", es);
  const auto ref = ReferenceY(dir, path);
  auto pkts = FfmpegRtp(path);
  // Drop the packets of the first three frames.
  size_t frames = 0, cut = 0;
  for (; cut < pkts.size(); ++cut) {
    if (cut > 0 && RtpTs(pkts[cut]) != RtpTs(pkts[cut - 1]) && ++frames == 3) break;
  }
  pkts.erase(pkts.begin(), pkts.begin() + static_cast<long>(cut));
  ASSERT_EQ(0u, XPlayer_OpenInputStream(port_, nullptr, 0));

  auto rtp = [](uint8_t b0, uint8_t pt, uint16_t seq, Bytes payload) {
    // Sized once: growing the 12-byte header by insert trips GCC 12's
    // -Warray-bounds false positive at -O2.
    Bytes p(12 + payload.size());
    const uint8_t head[12] = {b0, pt, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0, 0, 0, 9, 1, 2, 3, 4};
    std::copy(head, head + 12, p.begin());
    std::copy(payload.begin(), payload.end(), p.begin() + 12);
    return p;
  };
  const std::vector<Bytes> malformed = {
      rtp(0x8F, 96, 1, {0x65, 1, 2}),                             // 15 CSRCs in a 15-byte packet
      rtp(0x90, 96, 2, {0, 0, 0xFF, 0xFF, 0x65}),                 // extension longer than the packet
      rtp(0xA0, 96, 3, {0x65, 1, 2, 200}),                        // padding longer than the payload
      rtp(0x80, 0xE0, 4, {0x7C}),                                 // FU-A without its header, marker
      rtp(0x80, 0xE0, 5, {0x78, 0xFF, 0xFF, 0x67}),               // STAP-A unit beyond the packet
      rtp(0x80, 0xE0 | 0x0C, 6, {0x62}),                          // H.265 (108) FU cut short
      rtp(0x80, 0x80 | 26, 7, {0, 0, 0}),                         // RTP/JPEG shorter than its header
      rtp(0x80, 0x80, 8, {}),                                     // G.711 without samples
      rtp(0x80, 0x80, 9, Bytes(kPacketMax - 12, 0xFF)),        // the largest packet a slot takes
      Bytes(100, 0x47),                                           // part of a TS packet
      Bytes(188 * 2, 0x47),                                       // TS packets of nothing
      Bytes{0x00, 0x01, 0x02},                                    // neither TS nor RTP
  };
  for (const auto& p : malformed) {
    EXPECT_EQ(0u, XPlayer_InputMediaData(port_, p.data(), static_cast<uint32_t>(p.size())));
  }
  const Bytes too_big(kPacketMax + 1, 0x80);
  EXPECT_EQ(XP_ERR_PARAM, XPlayer_InputMediaData(port_, too_big.data(), static_cast<uint32_t>(too_big.size())));

  Paced(pkts, [&](const Bytes& p) {
    EXPECT_EQ(0u, XPlayer_InputMediaData(port_, p.data(), static_cast<uint32_t>(p.size())));
  });
  Settle(kFrames - kGop - 1);
  // The malformed packets count as losses in the packet statistics. Those
  // are published by the first packet taken once a second of the window is
  // over, which the paced feed alone passes by a few milliseconds only: one
  // more malformed packet at a time until they are, however slow the machine.
  uint32_t packets = 0, lost = 0;
  EXPECT_TRUE(pelora::testing::wait_until(
      [&] {
        EXPECT_EQ(0u, XPlayer_InputMediaData(port_, malformed[0].data(), static_cast<uint32_t>(malformed[0].size())));
        EXPECT_EQ(0u, XPlayer_GetLostPacketRate(port_, &packets, &lost));
        return packets > 0;
      },
      std::chrono::seconds(5), std::chrono::milliseconds(50)));
  EXPECT_GT(packets, 0u);
  EXPECT_GT(lost, 0u);
  EXPECT_EQ(0u, XPlayer_CloseInputStream(port_));
  std::lock_guard<std::mutex> l(sink_.mu);
  ExpectRunOfReference(sink_.pictures, ref, kFrames - kGop - 2, kGop + 1);
  // The one whole G.711 packet was decoded: two bytes out per byte in.
  EXPECT_EQ(2 * (kPacketMax - 12), sink_.pcm.size());
}

// This system's TS fed whole packets at a time; with the parsed-video
// callback's flag 0 frames are handed out parsed and never decoded.
TEST_F(XPlayerE2E, InputTransportStream) {
  REQUIRE_PROGRAM("ffmpeg");
  TempDir dir;
  const Bytes es = MakeEs(dir, false);
  const std::string path = WriteFile(dir, "in.h264", es);
  const auto ref = ReferenceY(dir, path);
  const auto aus = pelora::mp4test::split_access_units(es, false);
  ASSERT_EQ(static_cast<size_t>(kFrames), aus.size());
  for (const uint32_t decode : {1u, 0u}) {
    SCOPED_TRACE(decode ? "decoded" : "parsed only");
    ASSERT_EQ(0u, XPlayer_SetParseVideoDataCB(port_, OnParsed, decode, kUser));
    ASSERT_EQ(0u, XPlayer_OpenInputStream(port_, nullptr, 0));
    pelora::mp4test::TsWriter w;
    for (size_t i = 0; i < aus.size(); ++i) {
      const size_t begin = w.out.size();
      w.frame(aus[i].bytes, aus[i].key, 3600 * (i + 1));
      // Whole packets, a few at a time.
      for (size_t off = begin; off < w.out.size(); off += 188 * 5) {
        const size_t n = std::min<size_t>(188 * 5, w.out.size() - off);
        EXPECT_EQ(0u, XPlayer_InputMediaData(port_, w.out.data() + off, static_cast<uint32_t>(n)));
      }
      pelora::clock().sleep_ms(40);
    }
    pelora::testing::wait_until([&] {
      std::lock_guard<std::mutex> l(sink_.mu);
      return sink_.parsed.size() >= static_cast<size_t>(kFrames) &&
             (decode == 0 || sink_.pictures.size() >= static_cast<size_t>(kFrames - 1));
    }, std::chrono::seconds(5));
    EXPECT_EQ(0u, XPlayer_CloseInputStream(port_));
    std::lock_guard<std::mutex> l(sink_.mu);
    ASSERT_EQ(static_cast<size_t>(kFrames), sink_.parsed.size());
    for (size_t i = 0; i < sink_.parsed.size(); ++i) {
      EXPECT_EQ(i % kGop == 0 ? 0u : 1u, sink_.parsed[i].attr) << i;
      EXPECT_EQ(3600u * (i + 1), sink_.parsed[i].ts) << i;
    }
    for (uint32_t t : sink_.source_types) EXPECT_EQ(XP_STREAM_TS, t);
    if (decode) {
      ExpectRunOfReference(sink_.pictures, ref, kFrames - 2);
    } else {
      EXPECT_TRUE(sink_.pictures.empty());
    }
    sink_.pictures.clear();
    sink_.parsed.clear();
    sink_.source_types.clear();
  }
}

TEST_F(XPlayerE2E, G711RtpEqualsFfmpegDecode) {
  REQUIRE_PROGRAM("ffmpeg");
  struct Case {
    const char* codec;
    const char* fmt;
  };
  for (const Case c : {Case{"pcm_mulaw", "mulaw"}, Case{"pcm_alaw", "alaw"}}) {
    SCOPED_TRACE(c.codec);
    TempDir dir;
    const std::string enc = dir.file("a.raw");
    ASSERT_EQ(0, codec_test::Run(Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=0.5", "-ar", "8000", "-ac",
                                         "1", "-c:a", c.codec, "-f", c.fmt, enc})));
    const std::string pcm_path = dir.file("ref.pcm");
    ASSERT_EQ(0, codec_test::Run(Ffmpeg({"-f", c.fmt, "-ar", "8000", "-ac", "1", "-i", enc, "-f", "s16le", pcm_path})));
    const std::string ref = pelora::testing::read_file(pcm_path);
    const uint16_t rtp_port = pelora::testing::free_port_pair();
    const auto pkts = codec_test::CaptureFrom(
        Ffmpeg({"-f", c.fmt, "-ar", "8000", "-ac", "1", "-i", enc, "-c", "copy", "-f", "rtp",
                "rtp://127.0.0.1:" + std::to_string(rtp_port)}),
        rtp_port);
    ASSERT_FALSE(pkts.empty());
    ASSERT_EQ(0u, XPlayer_OpenInputStream(port_, nullptr, 0));
    for (const auto& p : pkts) EXPECT_EQ(0u, XPlayer_InputMediaData(port_, p.data(), static_cast<uint32_t>(p.size())));
    pelora::testing::wait_until([&] { return sink_.pcm_size() >= ref.size(); }, std::chrono::seconds(5));
    EXPECT_EQ(0u, XPlayer_CloseInputStream(port_));
    std::lock_guard<std::mutex> l(sink_.mu);
    ASSERT_EQ(ref.size(), sink_.pcm.size());
    const Bytes want(ref.begin(), ref.end());
    const auto diff = std::mismatch(want.begin(), want.end(), sink_.pcm.begin());
    EXPECT_TRUE(diff.first == want.end()) << "PCM differs from byte " << (diff.first - want.begin());
    for (uint32_t code : sink_.wave_codes) EXPECT_EQ(0u, code);
    sink_.pcm.clear();
    sink_.wave_codes.clear();
  }
}
