// TS demux: hand-built packets from the wire format for each rule, and an
// ffmpeg-made transport stream (re-emitted in this system's conventions) whose
// decoded pictures must equal FFmpeg's own decode.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "common/testing/test_support.h"
#include "player/codec/codec_test_util.h"
#include "player/codec/module_ts.h"

using codec_test::Bytes;

namespace {

constexpr uint16_t kPmtPid = 0x100;
constexpr uint16_t kVideoPid = 0x101;
constexpr uint16_t kAudioPid = 0x102;

// One 188-byte packet. `af` adds an adaptation field of that many bytes after
// the length byte (stuffing), `pcr` a PCR in it.
Bytes Packet(uint16_t pid, bool pusi, uint8_t cc, const Bytes& payload, bool priority = false, int af = -1,
             int64_t pcr = -1) {
  Bytes p(188, 0xFF);
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>((pusi ? 0x40 : 0) | (priority ? 0x20 : 0) | ((pid >> 8) & 0x1F));
  p[2] = static_cast<uint8_t>(pid & 0xFF);
  size_t pos = 4;
  const bool has_af = af >= 0 || pcr >= 0;
  p[3] = static_cast<uint8_t>((has_af ? 0x30 : 0x10) | (cc & 0x0F));
  if (has_af) {
    size_t len = af < 0 ? 0 : static_cast<size_t>(af);
    if (pcr >= 0 && len < 7) len = 7;
    p[4] = static_cast<uint8_t>(len);
    if (len > 0) {
      p[5] = pcr >= 0 ? 0x10 : 0x00;
      if (pcr >= 0) {
        const uint64_t b = static_cast<uint64_t>(pcr);
        p[6] = static_cast<uint8_t>(b >> 25);
        p[7] = static_cast<uint8_t>(b >> 17);
        p[8] = static_cast<uint8_t>(b >> 9);
        p[9] = static_cast<uint8_t>(b >> 1);
        p[10] = static_cast<uint8_t>(((b & 1) << 7) | 0x7E);
        p[11] = 0;
      }
    }
    pos = 5 + len;
  }
  // Payload fills the packet; the rest is stuffed with 0xFF in the payload.
  const size_t n = std::min(payload.size(), 188 - pos);
  if (n > 0) std::memcpy(p.data() + pos, payload.data(), n);
  return p;
}

Bytes Section(uint8_t table_id, const Bytes& body) {
  // pointer field, table id, section length (body + 5 fixed + 4 CRC), fixed bytes, body, CRC (unchecked)
  const size_t len = body.size() + 5 + 4;
  Bytes s = {0x00, table_id, static_cast<uint8_t>(0xB0 | (len >> 8)), static_cast<uint8_t>(len & 0xFF),
             0x00, 0x01, 0xC1, 0x00, 0x00};
  s.insert(s.end(), body.begin(), body.end());
  s.insert(s.end(), {0xDE, 0xAD, 0xBE, 0xEF});
  return s;
}

Bytes Pat() { return Packet(0, true, 0, Section(0x00, {0x00, 0x01, static_cast<uint8_t>(0xE0 | (kPmtPid >> 8)), kPmtPid & 0xFF})); }

Bytes Pmt(const std::vector<std::pair<uint8_t, uint16_t>>& streams) {
  Bytes body = {static_cast<uint8_t>(0xE0 | (kVideoPid >> 8)), kVideoPid & 0xFF, 0xF0, 0x00};  // PCR PID, no info
  for (auto [type, pid] : streams) {
    body.insert(body.end(), {type, static_cast<uint8_t>(0xE0 | (pid >> 8)), static_cast<uint8_t>(pid & 0xFF), 0xF0, 0x00});
  }
  return Packet(kPmtPid, true, 0, Section(0x02, body));
}

Bytes Pes(const Bytes& data, uint8_t stream_id = 0xE0, int64_t pts = -1) {
  Bytes p = {0x00, 0x00, 0x01, stream_id, 0x00, 0x00, 0x80, 0x00, 0x00};
  if (pts >= 0) {
    p[7] = 0x80;
    p[8] = 5;
    const uint64_t v = static_cast<uint64_t>(pts);
    p.insert(p.end(), {static_cast<uint8_t>(0x21 | ((v >> 29) & 0x0E)), static_cast<uint8_t>(v >> 22),
                       static_cast<uint8_t>(((v >> 14) & 0xFE) | 1), static_cast<uint8_t>(v >> 7),
                       static_cast<uint8_t>(((v << 1) & 0xFE) | 1)});
  }
  p.insert(p.end(), data.begin(), data.end());
  return p;
}

Bytes Fill(size_t n, uint8_t v) { return Bytes(n, v); }

struct Demux {
  Demux() {
    std::memset(&info, 0, sizeof info);
    info.pucFrameBuf = buf.data();
    info.ulFrameBufSize = static_cast<uint32_t>(buf.size());
  }
  uint32_t Feed(const Bytes& packets) { return TS_ParsePackets(packets.data(), static_cast<uint32_t>(packets.size()), &info); }
  uint32_t Feed(const std::vector<Bytes>& run) {
    Bytes all;
    for (const auto& p : run) all.insert(all.end(), p.begin(), p.end());
    return Feed(all);
  }
  Bytes frame() const { return Bytes(info.pucFrameBuf, info.pucFrameBuf + info.ulFrameLen); }
  std::vector<uint8_t> buf = std::vector<uint8_t>(64 * 1024);
  TS_PARSE_INFO_S info;
};

// Five video packets of one frame: PES header in the first, 0x11.. bytes after.
std::vector<Bytes> VideoFrame(uint8_t first_cc, bool with_pat, size_t* data_bytes) {
  std::vector<Bytes> run;
  if (with_pat) {
    run.push_back(Pat());
    run.push_back(Pmt({{0x1B, kVideoPid}, {0x03, kAudioPid}}));
  }
  *data_bytes = 0;
  for (int i = 0; i < 5; ++i) {
    const bool first = i == 0;
    Bytes payload = first ? Pes(Fill(184 - 14, 0x11), 0xE0, 90000) : Fill(184, static_cast<uint8_t>(0x20 + i));
    *data_bytes += first ? 184 - 14 : 184;
    run.push_back(Packet(kVideoPid, first, static_cast<uint8_t>(first_cc + i), payload, i == 4));
  }
  return run;
}

}  // namespace

TEST(TsDemux, KeyFrameRunWithPatYieldsOneFrameAttributeZero) {
  Demux d;
  size_t n = 0;
  auto run = VideoFrame(0, true, &n);
  ASSERT_EQ(0u, d.Feed(run));
  EXPECT_EQ(static_cast<uint32_t>(PLAYER_FRAME_H264), d.info.ulFrameType);
  EXPECT_EQ(0, d.info.iFrameAttr);
  EXPECT_EQ(n, d.info.ulFrameLen);
  EXPECT_EQ(90000u, d.info.ullPts);
  const Bytes f = d.frame();
  EXPECT_EQ(0x11, f[0]);
  EXPECT_EQ(0x24, f.back());
  // The same run without the PAT: not a key frame.
  d.info.ulFrameLen = 0;
  auto p_frame = VideoFrame(5, false, &n);
  ASSERT_EQ(0u, d.Feed(p_frame));
  EXPECT_EQ(1, d.info.iFrameAttr);
}

TEST(TsDemux, PacketByPacketReturnsContinueUntilTheLast) {
  Demux d;
  size_t n = 0;
  auto run = VideoFrame(0, true, &n);
  for (size_t i = 0; i + 1 < run.size(); ++i) EXPECT_EQ(TS_ERR_CONTINUE, d.Feed(run[i])) << i;
  EXPECT_EQ(0u, d.Feed(run.back()));
  // The PAT at the head still makes it a key frame when packets come one by one.
  EXPECT_EQ(0, d.info.iFrameAttr);
  EXPECT_EQ(n, d.info.ulFrameLen);
}

TEST(TsDemux, ContinuityBreaksCountLostPackets) {
  Demux d;
  ASSERT_EQ(TS_ERR_CONTINUE, d.Feed(std::vector<Bytes>{Pat(), Pmt({{0x1B, kVideoPid}})}));
  ASSERT_EQ(TS_ERR_CONTINUE, d.Feed(Packet(kVideoPid, true, 4, Pes(Fill(100, 1)))));
  // 4 -> 7: two lost, frame dropped.
  EXPECT_EQ(TS_ERR_NO_FRAME, d.Feed(Packet(kVideoPid, false, 7, Fill(184, 2))));
  EXPECT_EQ(2, d.info.astContinuity[TS_CLASS_VIDEO].usLost);
  // Nothing started: the next packet without a PES start is refused, but its counter is taken.
  EXPECT_EQ(TS_ERR_NO_FRAME, d.Feed(Packet(kVideoPid, false, 12, Fill(184, 2))));
  ASSERT_EQ(TS_ERR_CONTINUE, d.Feed(Packet(kVideoPid, true, 9, Pes(Fill(100, 1)))));
  // A repeated counter counts 15.
  EXPECT_EQ(TS_ERR_NO_FRAME, d.Feed(Packet(kVideoPid, false, 9, Fill(184, 3))));
  EXPECT_EQ(17, d.info.astContinuity[TS_CLASS_VIDEO].usLost);
}

// A key frame lost on the way does not hand its PAT on to the frame after it.
TEST(TsDemux, LostKeyFrameLeavesTheNextFrameNonKey) {
  Demux d;
  size_t n = 0;
  auto key = VideoFrame(0, true, &n);
  key[4][3] = static_cast<uint8_t>((key[4][3] & 0xF0) | 9);  // a counter jump in the key frame
  for (size_t i = 0; i + 1 < key.size(); ++i) d.Feed(key[i]);
  EXPECT_EQ(TS_ERR_NO_FRAME, d.Feed(key.back()));
  auto next = VideoFrame(10, false, &n);
  ASSERT_EQ(0u, d.Feed(next));
  EXPECT_EQ(1, d.info.iFrameAttr);
}

TEST(TsDemux, UnknownPidDropsTheFrame) {
  Demux d;
  ASSERT_EQ(TS_ERR_CONTINUE, d.Feed(std::vector<Bytes>{Pat(), Pmt({{0x1B, kVideoPid}}),
                                                        Packet(kVideoPid, true, 0, Pes(Fill(50, 1)))}));
  EXPECT_EQ(TS_ERR_UNKNOWN_PID, d.Feed(Packet(0x1FFF, false, 0, Fill(184, 0))));
  EXPECT_EQ(TS_ERR_NO_FRAME, d.Feed(Packet(kVideoPid, false, 1, Fill(184, 2), true)));
}

TEST(TsDemux, FrameMustBeginWithPayloadUnitStart) {
  Demux d;
  EXPECT_EQ(TS_ERR_NO_FRAME, d.Feed(Packet(kVideoPid, false, 0, Fill(184, 0))));
}

TEST(TsDemux, PmtStreamTypesAndH264Precedence) {
  struct Case {
    std::vector<std::pair<uint8_t, uint16_t>> streams;
    uint16_t video_pid;
    uint32_t video_kind;
  };
  const Case cases[] = {
      {{{0x90, 0x200}, {0x1B, kVideoPid}}, kVideoPid, PLAYER_FRAME_H264},
      {{{0x1B, kVideoPid}, {0x90, 0x200}}, kVideoPid, PLAYER_FRAME_H264},
      {{{0x24, kVideoPid}}, kVideoPid, PLAYER_FRAME_H265},
      {{{0x90, kVideoPid}}, kVideoPid, PLAYER_FRAME_MJPEG},
      // The first unknown type ends the PMT.
      {{{0x06, 0x300}, {0x1B, kVideoPid}}, 0, 0},
  };
  for (const auto& c : cases) {
    Demux d;
    d.Feed(std::vector<Bytes>{Pat(), Pmt(c.streams)});
    EXPECT_EQ(kPmtPid, d.info.usPmtPid);
    EXPECT_EQ(c.video_pid, d.info.usVideoPid);
    EXPECT_EQ(c.video_kind, d.info.ulVideoKind);
  }
  Demux d;
  d.Feed(std::vector<Bytes>{Pat(), Pmt({{0x81, kAudioPid}, {0xA4, 0x300}})});
  EXPECT_EQ(kAudioPid, d.info.usAudioPid);
  EXPECT_EQ(static_cast<uint32_t>(PLAYER_FRAME_G711A), d.info.ulAudioKind);
  EXPECT_EQ(0x300, d.info.usPrivatePid);
  EXPECT_EQ(static_cast<uint32_t>(PLAYER_FRAME_PRIVATE), d.info.ulPrivateKind);
}

TEST(TsDemux, AudioAndPrivateFrames) {
  Demux d;
  ASSERT_EQ(TS_ERR_CONTINUE, d.Feed(std::vector<Bytes>{Pat(), Pmt({{0x80, kAudioPid}, {0xA4, 0x300}})}));
  ASSERT_EQ(0u, d.Feed(Packet(kAudioPid, true, 0, Pes(Fill(160, 0x55), 0xC0), true)));
  EXPECT_EQ(static_cast<uint32_t>(PLAYER_FRAME_G711U), d.info.ulFrameType);
  EXPECT_EQ(0, d.info.iFrameAttr);
  ASSERT_EQ(0u, d.Feed(Packet(0x300, true, 0, Pes(Fill(20, 0x66), 0xBD), true)));
  EXPECT_EQ(static_cast<uint32_t>(PLAYER_FRAME_PRIVATE), d.info.ulFrameType);
  EXPECT_EQ(-1, d.info.iFrameAttr);
  // A frame that ends on a PAT packet is refused.
  Bytes pat = Pat();
  pat[1] |= 0x20;
  EXPECT_EQ(TS_ERR_UNKNOWN_PID, d.Feed(pat));
}

// Lengths from the packet are checked: bad ones drop the frame, never copy past a buffer.
TEST(TsDemux, MalformedLengthsAreRefused) {
  Demux d;
  ASSERT_EQ(TS_ERR_CONTINUE, d.Feed(std::vector<Bytes>{Pat(), Pmt({{0x1B, kVideoPid}})}));
  // Adaptation field longer than the packet.
  Bytes bad_af = Packet(kVideoPid, true, 0, Pes(Fill(10, 1)), true, 10);
  bad_af[4] = 190;
  EXPECT_EQ(TS_ERR_NO_FRAME, d.Feed(bad_af));
  // PES header data length past the packet.
  Bytes bad_pes = Pes(Fill(10, 1));
  bad_pes[8] = 250;
  EXPECT_EQ(TS_ERR_NO_FRAME, d.Feed(Packet(kVideoPid, true, 1, bad_pes, true)));
  // No PES start code.
  EXPECT_EQ(TS_ERR_NO_FRAME, d.Feed(Packet(kVideoPid, true, 2, Fill(184, 7), true)));
  // A PAT whose section claims more than the packet holds is read within the packet.
  Bytes pat = Pat();
  pat[6] = 0xBF;
  pat[7] = 0xFF;
  EXPECT_EQ(TS_ERR_CONTINUE, d.Feed(pat));
  // An adaptation field that fills the packet carries no payload.
  ASSERT_EQ(TS_ERR_CONTINUE, d.Feed(Packet(kVideoPid, true, 3, Pes(Fill(10, 1)))));
  Bytes af_only = Packet(kVideoPid, false, 3, {}, true, 183);
  af_only[3] = 0x20 | 3;  // adaptation only: the counter does not advance
  EXPECT_EQ(0u, d.Feed(af_only));
  EXPECT_EQ(184u - 9u, d.info.ulFrameLen);  // the first packet's bytes after the PES header
}

TEST(TsDemux, FrameLargerThanTheBufferIsDropped) {
  Demux d;
  d.buf.assign(300, 0);
  d.info.pucFrameBuf = d.buf.data();
  d.info.ulFrameBufSize = 300;
  ASSERT_EQ(TS_ERR_CONTINUE, d.Feed(std::vector<Bytes>{Pat(), Pmt({{0x1B, kVideoPid}}),
                                                        Packet(kVideoPid, true, 0, Pes(Fill(175, 1)))}));
  EXPECT_EQ(175u, d.info.ulFrameLen);
  EXPECT_EQ(TS_ERR_NO_FRAME, d.Feed(Packet(kVideoPid, false, 1, Fill(184, 2), true)));
  EXPECT_EQ(0u, d.info.ulFrameLen);
}

TEST(TsDemux, PcrSyncAndFileHelpers) {
  const Bytes with_pcr = Packet(kVideoPid, true, 0, Pes(Fill(10, 1)), false, -1, 0x1ABCDEF01LL);
  uint64_t pcr = 0;
  uint16_t pid = 0;
  ASSERT_EQ(0u, TS_GetPacketPCR(with_pcr.data(), &pid, &pcr));
  EXPECT_EQ(kVideoPid, pid);
  EXPECT_EQ(0x1ABCDEF01ull, pcr);
  uint16_t other = kAudioPid;
  EXPECT_EQ(1u, TS_GetPacketPCR(with_pcr.data(), &other, &pcr));
  // An adaptation field without the PCR flag gives none.
  const Bytes no_pcr = Packet(kVideoPid, true, 0, Pes(Fill(10, 1)), 3);
  EXPECT_EQ(1u, TS_GetPacketPCR(no_pcr.data(), nullptr, &pcr));

  Demux d;
  d.Feed(std::vector<Bytes>{Pat(), Pmt({{0x1B, kVideoPid}})});
  d.Feed(with_pcr);
  EXPECT_EQ(0x1ABCDEF01ull, d.info.ullLastPcr);

  Bytes stream(5, 0x00);
  for (int i = 0; i < 3; ++i) {
    const Bytes p = Packet(kVideoPid, false, 0, Fill(184, 0x47));
    stream.insert(stream.end(), p.begin(), p.end());
  }
  uint32_t off = 0;
  ASSERT_EQ(0u, TS_FindSync(stream.data(), static_cast<uint32_t>(stream.size()), &off));
  EXPECT_EQ(5u, off);
  EXPECT_EQ(1u, TS_FindSync(stream.data(), 190, &off));
  EXPECT_EQ(65535u, off);
  EXPECT_TRUE(TS_IsSyncByte(stream.data() + 5));
  EXPECT_TRUE(TS_IsPATPacket(Pat().data()));

  pelora::testing::TempDir dir;
  FILE* f = fopen(dir.file("a.ts").c_str(), "w+b");
  ASSERT_NE(nullptr, f);
  fwrite(stream.data() + 5, 1, stream.size() - 5, f);
  rewind(f);
  EXPECT_EQ(1, TS_IsTsFile(f));
  EXPECT_EQ(0, ftell(f));
  fclose(f);
}

namespace {

uint16_t PidOf(const Bytes& p) { return static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]); }
bool Pusi(const Bytes& p) { return (p[1] & 0x40) != 0; }
bool RandomAccess(const Bytes& p) { return (p[3] & 0x20) && p[4] > 0 && (p[5] & 0x40); }

// Re-emits an ffmpeg transport stream in this system's conventions: each PES
// whole, its last packet with the priority bit, and PAT + PMT
// in front of every key frame. Other PIDs (SDT, null) are left out.
std::vector<std::vector<Bytes>> ToSystemConventions(const std::string& ts, uint16_t* video_pid) {
  std::vector<Bytes> packets;
  for (size_t off = 0; off + 188 <= ts.size(); off += 188) packets.emplace_back(ts.begin() + off, ts.begin() + off + 188);
  Bytes pat, pmt;
  uint16_t pmt_pid = 0;
  std::map<uint16_t, uint8_t> streams;  // pid -> stream type
  for (const auto& p : packets) {
    if (PidOf(p) == 0 && pat.empty()) {
      pat = p;
      const uint8_t* s = &p[5 + p[4]];
      pmt_pid = static_cast<uint16_t>(((s[10] & 0x1F) << 8) | s[11]);
    } else if (pmt_pid != 0 && PidOf(p) == pmt_pid && pmt.empty()) {
      pmt = p;
      const uint8_t* s = &p[5 + p[4]];
      const size_t end = 3 + (((s[1] & 0x0F) << 8) | s[2]) - 4;
      size_t pos = 12 + (((s[10] & 0x0F) << 8) | s[11]);
      while (pos + 5 <= end) {
        streams[static_cast<uint16_t>(((s[pos + 1] & 0x1F) << 8) | s[pos + 2])] = s[pos];
        pos += 5 + (((s[pos + 3] & 0x0F) << 8) | s[pos + 4]);
      }
    }
  }
  for (auto [pid, type] : streams) {
    if (type == 0x1B) *video_pid = pid;
  }
  std::vector<std::vector<Bytes>> out;  // one run per frame
  std::map<uint16_t, std::vector<Bytes>> current;
  auto finish = [&](uint16_t pid) {
    auto& pes = current[pid];
    if (pes.empty()) return;
    pes.back()[1] |= 0x20;
    std::vector<Bytes> run;
    if (pid == *video_pid && RandomAccess(pes.front())) {
      run.push_back(pat);
      run.push_back(pmt);
    }
    run.insert(run.end(), pes.begin(), pes.end());
    out.push_back(std::move(run));
    pes.clear();
  };
  for (const auto& p : packets) {
    const uint16_t pid = PidOf(p);
    if (!streams.count(pid)) continue;
    if (Pusi(p)) finish(pid);
    current[pid].push_back(p);
  }
  for (auto& [pid, pes] : current) finish(pid);
  return out;
}

}  // namespace

class TsFromFfmpeg : public ::testing::TestWithParam<bool> {};

// Packet by packet (network input) and whole frame runs (file input).
TEST_P(TsFromFfmpeg, DecodedPicturesMatchFfmpegDecode) {
  REQUIRE_PROGRAM("ffmpeg");
  const bool by_packet = GetParam();
  pelora::testing::TempDir dir;
  const std::string ts = dir.file("in.ts");
  ASSERT_EQ(0, codec_test::Run(codec_test::FfmpegCommand(
                   {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1.2", "-f", "lavfi", "-i",
                    "sine=frequency=440:sample_rate=48000:duration=1.2", "-c:v", "libx264", "-preset", "ultrafast",
                    "-bf", "0", "-g", "10", "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-c:a", "mp2", "-f",
                    "mpegts", ts})));
  const auto ref = codec_test::ReferenceYPlanes(dir, ts, 320, 240, "yuv420p", {"-map", "0:v:0"});
  ASSERT_EQ(30u, ref.size());

  uint16_t video_pid = 0;
  const auto runs = ToSystemConventions(pelora::testing::read_file(ts), &video_pid);
  ASSERT_NE(0, video_pid);

  Demux d;
  d.buf.assign(TS_DEFAULT_FRAME_BUF_SIZE, 0);
  d.info.pucFrameBuf = d.buf.data();
  d.info.ulFrameBufSize = 0;  // the default size
  std::vector<codec_test::Frame> video;
  int audio_frames = 0;
  auto take = [&] {
    codec_test::Frame f;
    f.data = d.frame();
    f.type = d.info.ulFrameType;
    f.attr = static_cast<uint32_t>(d.info.iFrameAttr);
    d.info.ulFrameLen = 0;
    if (f.type == PLAYER_FRAME_H264) {
      video.push_back(std::move(f));
    } else {
      EXPECT_EQ(static_cast<uint32_t>(PLAYER_FRAME_AUDIO1), f.type);  // MPEG audio: no decoder here
      EXPECT_EQ(0u, f.attr);
      ++audio_frames;
    }
  };
  for (const auto& run : runs) {
    if (by_packet) {
      for (size_t i = 0; i < run.size(); ++i) {
        const uint32_t rc = d.Feed(run[i]);
        if (i + 1 < run.size()) {
          ASSERT_EQ(TS_ERR_CONTINUE, rc);
        } else {
          ASSERT_EQ(0u, rc);
          take();
        }
      }
    } else {
      ASSERT_EQ(0u, d.Feed(run));
      take();
    }
  }
  EXPECT_GT(audio_frames, 0);
  ASSERT_EQ(30u, video.size());
  for (size_t i = 0; i < video.size(); ++i) EXPECT_EQ(i % 10 == 0 ? 0u : 1u, video[i].attr) << i;

  codec_test::Decoder dec;
  std::vector<codec_test::Picture> pics;
  for (const auto& f : video) {
    const uint32_t rc = dec.Decode(f, &pics);
    ASSERT_TRUE(rc == 0 || rc == CODE_ERR_H264_NO_PICTURE) << rc;
  }
  dec.Drain(&pics);
  ASSERT_EQ(ref.size(), pics.size());
  for (size_t i = 0; i < pics.size(); ++i) EXPECT_TRUE(pics[i].y == ref[i]) << "picture " << i;
}

INSTANTIATE_TEST_SUITE_P(Feeding, TsFromFfmpeg, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "PacketByPacket" : "FrameRuns"); });

// Mutated packets: lengths and offsets from the packet never reach past it
// or past the frame buffer (ASan watches).
TEST(TsDemux, MutatedPacketsStayInBounds) {
  size_t n = 0;
  auto base = VideoFrame(0, true, &n);
  base.push_back(Packet(kAudioPid, true, 0, Pes(Fill(160, 0x55), 0xC0, 1234), true, 7, 99));
  uint32_t state = 777;
  auto next = [&] {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  Demux d;
  d.buf.assign(1000, 0);
  d.info.pucFrameBuf = d.buf.data();
  d.info.ulFrameBufSize = 1000;
  for (int i = 0; i < 20000; ++i) {
    Bytes p = base[next() % base.size()];
    for (int e = 0; e < 3; ++e) p[4 + next() % 184] = static_cast<uint8_t>(next());
    if (next() % 4 == 0) p[1] = static_cast<uint8_t>(next());
    if (next() % 4 == 0) p[3] = static_cast<uint8_t>(next());
    d.Feed(p);
    ASSERT_LE(d.info.ulFrameLen, 1000u);
  }
}
