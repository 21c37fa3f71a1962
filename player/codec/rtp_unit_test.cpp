// RTP assembly on hand-built packets, written from RFC 3550, 6184, 7798 and
// 2435: each payload kind, sequence rules, and every length a packet carries.
#include <gtest/gtest.h>

#include <cstring>

#include "player/codec/codec_test_util.h"
#include "player/codec/module_rtp.h"
#include "player/codec/rtp_jpeg.h"

using codec_test::Bytes;
using codec_test::Frame;

namespace {

// Field values for one hand-built RTP packet. The defaults give a plain version-2 packet of
// payload type 96 with no CSRC, extension or padding.
struct RtpOpts {
  uint8_t pt = 96;
  uint16_t seq = 1;
  uint32_t ts = 1000;
  bool marker = false;
  // Goes into the 4-bit CSRC count, so tests keep it at 15 or below.
  uint8_t csrc = 0;
  int ext_words = -1;  // -1: no extension
  uint32_t ext_first = 0;
  // Total padding bytes including the count byte; 0 leaves the P bit clear.
  uint8_t padding = 0;
};

// Serialises o and payload in the RFC 3550 layout. The first byte holds version 2 with the P, X
// and CC bits, the second holds marker and type, then come the sequence and time stamp big-endian
// and four fixed source bytes.
Bytes Rtp(const RtpOpts& o, const Bytes& payload) {
  Bytes p = {static_cast<uint8_t>(0x80 | (o.padding ? 0x20 : 0) | (o.ext_words >= 0 ? 0x10 : 0) | o.csrc),
             static_cast<uint8_t>((o.marker ? 0x80 : 0) | o.pt),
             static_cast<uint8_t>(o.seq >> 8),
             static_cast<uint8_t>(o.seq & 0xFF),
             static_cast<uint8_t>(o.ts >> 24),
             static_cast<uint8_t>(o.ts >> 16),
             static_cast<uint8_t>(o.ts >> 8),
             static_cast<uint8_t>(o.ts),
             0x12, 0x34, 0x56, 0x78};
  // Each CSRC is 4 bytes whose last byte is its index, so the entries differ.
  for (int i = 0; i < o.csrc; ++i) p.insert(p.end(), {0xC0, 0xC1, 0xC2, static_cast<uint8_t>(i)});
  if (o.ext_words >= 0) {
    // Extension header: a 16-bit profile, then the word count as a full 16-bit field, so 300 words
    // encode as 0x01 0x2C.
    p.insert(p.end(), {0xBE, 0xDE, static_cast<uint8_t>(o.ext_words >> 8), static_cast<uint8_t>(o.ext_words & 0xFF)});
    for (int i = 0; i < o.ext_words; ++i) {
      // Only the first word carries ext_first, the value the assembler is expected to report as
      // play time; the rest are filler.
      const uint32_t w = i == 0 ? o.ext_first : 0xA5A5A5A5u;
      p.insert(p.end(), {static_cast<uint8_t>(w >> 24), static_cast<uint8_t>(w >> 16), static_cast<uint8_t>(w >> 8),
                         static_cast<uint8_t>(w)});
    }
  }
  p.insert(p.end(), payload.begin(), payload.end());
  // Padding ends with its own count: padding 7 appends six zeros and a 7, while padding 1 appends
  // just the count byte.
  if (o.padding) {
    for (int i = 1; i < o.padding; ++i) p.push_back(0);
    p.push_back(o.padding);
  }
  return p;
}

// Shorthand for the fields most tests vary; pt 96 is the stream the assembler maps to H.264.
RtpOpts At(uint16_t seq, uint32_t ts = 1000, bool marker = false, uint8_t pt = 96) {
  RtpOpts o;
  o.seq = seq;
  o.ts = ts;
  o.marker = marker;
  o.pt = pt;
  return o;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The four-byte Annex B start code the assembler writes before each NAL unit.
const Bytes kSc = {0, 0, 0, 1};

}  // namespace

// FU indicator 0x7C is F 0, NRI 3, type 28. The FU headers 0x85, 0x05 and 0x45 mark start, middle
// and end of a type-5 unit. The rebuilt header keeps F|NRI and takes the unit type, 0x60 | 5 =
// 0x65, and the FU bytes themselves are not copied.
TEST(RtpAssembly, FuAFragmentsMakeOneNalWithRebuiltHeader) {
  codec_test::Assembler a;
  std::vector<Frame> frames;
  // IDR slice (type 5, NRI 3) in three fragments.
  EXPECT_EQ(RTP_ERR_NOT_COMPLETE, a.Feed(Rtp(At(1), {0x7C, 0x85, 0xAA, 0xAB}), &frames));
  EXPECT_EQ(RTP_ERR_NOT_COMPLETE, a.Feed(Rtp(At(2), {0x7C, 0x05, 0xBB}), &frames));
  ASSERT_EQ(0u, a.Feed(Rtp(At(3, 1000, true), {0x7C, 0x45, 0xCC, 0xCD}), &frames));
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(Concat({kSc, {0x65, 0xAA, 0xAB, 0xBB, 0xCC, 0xCD}}), frames[0].data);
  // attr 0 marks a key frame; the non-key frames in later tests expect 1.
  EXPECT_EQ(0u, frames[0].attr);
  EXPECT_EQ(static_cast<uint32_t>(PLAYER_FRAME_H264), frames[0].type);
  EXPECT_EQ(1000u, frames[0].ts);
}

// FU header 0x01 has neither S nor E set, so every packet is a middle fragment. The sequence runs
// 1..41 without a gap, so each loss comes from the missing start alone.
TEST(RtpAssembly, FuAWithoutItsStartIsALoss) {
  codec_test::Assembler a;
  std::vector<Frame> frames;
  for (int i = 1; i <= 41; ++i) {
    // Each middle fragment arrives in its own frame (new time stamp).
    EXPECT_EQ(RTP_ERR_LOSS, a.Feed(Rtp(At(static_cast<uint16_t>(i), 1000 + i * 3600), {0x7C, 0x01, 0xEE}), &frames));
  }
  // One loss is counted per packet, and no bytes are kept from any of them.
  EXPECT_EQ(41u, a.video().ulLossCount);
  EXPECT_EQ(0u, a.video().ulFrameLen);
  EXPECT_TRUE(frames.empty());
}

// STAP-A indicator 0x78 is type 24. Each unit is preceded by its 16-bit big-endian size (4 for the
// SPS, 3 for the PPS), and the assembler writes a start code in place of each size.
TEST(RtpAssembly, StapAUnitsEachGetAStartCode) {
  codec_test::Assembler a;
  std::vector<Frame> frames;
  const Bytes sps = {0x67, 0x42, 0x00, 0x1E};
  const Bytes pps = {0x68, 0xCE, 0x38};
  EXPECT_EQ(RTP_ERR_NOT_COMPLETE,
            a.Feed(Rtp(At(1), Concat({{0x78, 0x00, 0x04}, sps, {0x00, 0x03}, pps})), &frames));
  ASSERT_EQ(0u, a.Feed(Rtp(At(2, 1000, true), {0x65, 0x88, 0x84}), &frames));
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(Concat({kSc, sps, kSc, pps, kSc, {0x65, 0x88, 0x84}}), frames[0].data);
  EXPECT_EQ(0u, frames[0].attr);
}

// A key frame sent as one STAP-A (SPS, PPS and the IDR slice aggregated) is
// still a key frame.
TEST(RtpAssembly, StapACarryingTheIdrSliceIsAKeyFrame) {
  codec_test::Assembler a;
  std::vector<Frame> frames;
  // Three units of size 2: SPS, PPS and the type-5 slice 0x65 0x88. The slice makes the frame key
  // even though it sits inside an aggregate.
  ASSERT_EQ(0u, a.Feed(Rtp(At(1, 1000, true), {0x78, 0x00, 0x02, 0x67, 0x42, 0x00, 0x02, 0x68, 0xCE, 0x00, 0x02, 0x65,
                                               0x88}),
                       &frames));
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(0u, frames[0].attr);
  // A STAP-A with only non-key units ends a non-key frame.
  ASSERT_EQ(0u, a.Feed(Rtp(At(2, 4600, true), {0x78, 0x00, 0x02, 0x06, 0x05, 0x00, 0x02, 0x41, 0x9A}), &frames));
  // Units 0x06 (type 6) and 0x41 (type 1) contain no type 5, so attr is 1.
  EXPECT_EQ(1u, frames[1].attr);
}

TEST(RtpAssembly, SequenceWrapIsContinuousAndAGapDropsTheFrame) {
  codec_test::Assembler a;
  std::vector<Frame> frames;
  // Sequence 65535 followed by 0 counts as continuous in 16-bit arithmetic.
  EXPECT_EQ(RTP_ERR_NOT_COMPLETE, a.Feed(Rtp(At(65535), {0x7C, 0x81, 0x01}), &frames));
  ASSERT_EQ(0u, a.Feed(Rtp(At(0, 1000, true), {0x7C, 0x41, 0x02}), &frames));
  // Type-1 fragments rebuild to 0x61 and give a non-key frame.
  EXPECT_EQ(Concat({kSc, {0x61, 0x01, 0x02}}), frames[0].data);
  EXPECT_EQ(1u, frames[0].attr);

  // The jump from 0 to 10 falls before a start fragment with a new time stamp, and the test
  // expects no loss from it.
  EXPECT_EQ(RTP_ERR_NOT_COMPLETE, a.Feed(Rtp(At(10, 2000), {0x7C, 0x81, 0x01}), &frames));
  EXPECT_EQ(RTP_ERR_NOT_COMPLETE, a.Feed(Rtp(At(11, 2000), {0x7C, 0x01, 0x01}), &frames));
  // Sequence 12 is missing, so the end fragment is reported as a loss. The partial frame is
  // emptied and the last sequence becomes 13.
  EXPECT_EQ(RTP_ERR_LOSS, a.Feed(Rtp(At(13, 2000, true), {0x7C, 0x41, 0x02}), &frames));
  EXPECT_EQ(0u, a.video().ulFrameLen);
  EXPECT_EQ(13, a.video().ausLastSeq[PLAYER_FRAME_H264]);
}

TEST(RtpAssembly, PayloadTypeMap) {
  struct Case {
    uint8_t pt;
    uint32_t rc;
    uint32_t type;
  };
  const Case cases[] = {{0, 0, PLAYER_FRAME_G711U},   {8, 0, PLAYER_FRAME_G711A},  {26, 0, PLAYER_FRAME_MJPEG},
                        {108, 0, PLAYER_FRAME_H265},  {120, 0, PLAYER_FRAME_AUDIO2}, {121, 0, PLAYER_FRAME_AUDIO7},
                        {50, 0, PLAYER_FRAME_PRIVATE}, {96, 0, PLAYER_FRAME_H264},   {19, 0, PLAYER_FRAME_H264},
                        {127, 0, PLAYER_FRAME_H264},  {5, RTP_ERR_UNKNOWN_TYPE, 0},  {1, RTP_ERR_UNKNOWN_TYPE, 0},
                        {18, RTP_ERR_UNKNOWN_TYPE, 0}};
  for (const auto& c : cases) {
    // Starts at 0xFF, so a success that left the type unset fails the comparison.
    uint32_t t = 0xFF;
    EXPECT_EQ(c.rc, RTP_GetStreamType(c.pt, &t)) << int(c.pt);
    if (c.rc == 0) {
      EXPECT_EQ(c.type, t) << int(c.pt);
    }
  }
  codec_test::Assembler a;
  std::vector<Frame> frames;
  a.video().ulFrameLen = 0;
  // An unknown payload type is also rejected when a whole packet goes through Feed.
  EXPECT_EQ(RTP_ERR_UNKNOWN_TYPE, a.Feed(Rtp(At(1, 1000, true, 5), {0x00, 0x01}), &frames));
}

// Units the assembler does not take (filler, type 12) still count in the
// sequence, so the next packet is no loss and the frame in progress survives.
TEST(RtpAssembly, SkippedUnitsAdvanceTheSequence) {
  codec_test::Assembler a;
  std::vector<Frame> frames;
  EXPECT_EQ(RTP_ERR_NOT_COMPLETE, a.Feed(Rtp(At(1), {0x7C, 0x85, 0xAA}), &frames));
  // 0x0C is type 12: it appends nothing, yet sequence 2 is recorded, so sequence 3 continues the
  // frame started at sequence 1.
  EXPECT_EQ(RTP_ERR_NOT_COMPLETE, a.Feed(Rtp(At(2), {0x0C, 0xFF, 0xFF}), &frames));
  ASSERT_EQ(0u, a.Feed(Rtp(At(3, 1000, true), {0x7C, 0x45, 0xBB}), &frames));
  EXPECT_EQ(Concat({kSc, {0x65, 0xAA, 0xBB}}), frames[0].data);
  // Filler carrying the marker ends the frame in progress.
  EXPECT_EQ(RTP_ERR_NOT_COMPLETE, a.Feed(Rtp(At(4, 2000), {0x41, 0x9A}), &frames));
  // The skipped unit's marker still completes the frame holding the type-1 unit from sequence 4.
  ASSERT_EQ(0u, a.Feed(Rtp(At(5, 2000, true), {0x0C, 0xFF}), &frames));
  EXPECT_EQ(Concat({kSc, {0x41, 0x9A}}), frames[1].data);
  EXPECT_EQ(1u, frames[1].attr);
}

TEST(RtpAssembly, CsrcExtensionAndPaddingAreSkipped) {
  struct Case {
    uint8_t csrc;
    int ext_words;
    uint8_t padding;
  };
  // Extension lengths above 255 words use the whole 16-bit length field.
  const Case cases[] = {{0, 2, 0}, {3, 0, 0}, {15, 1, 0}, {0, 300, 0}, {2, 3, 7}, {0, -1, 1}};
  for (const auto& c : cases) {
    codec_test::Assembler a;
    std::vector<Frame> frames;
    RtpOpts o = At(7, 5000, true);
    o.csrc = c.csrc;
    o.ext_words = c.ext_words;
    o.ext_first = 0x00012345;
    o.padding = c.padding;
    ASSERT_EQ(0u, a.Feed(Rtp(o, {0x65, 0x11, 0x22}), &frames)) << int(c.csrc) << " " << c.ext_words;
    EXPECT_EQ(Concat({kSc, {0x65, 0x11, 0x22}}), frames[0].data);
    // Only an extension with at least one data word sets the play time, taken from its first word;
    // ext_words 0 or -1 leaves it 0.
    EXPECT_EQ(c.ext_words > 0 ? 0x00012345u : 0u, a.video().ulPlayTime);
  }
}

TEST(RtpAssembly, H265FragmentsAggregatesAndIrapKeyFrames) {
  // IRAP types 16..21 are key frames: FU of IDR_W_RADL (19) and of CRA (21).
  for (uint8_t type : {16, 19, 20, 21, 1}) {
    codec_test::Assembler a;
    std::vector<Frame> frames;
    // The FU payload header is 49 << 1 = 0x62 followed by 0x01. The FU header's 0x80 and 0x40 bits
    // mark start and end, and the rebuilt header is type << 1 followed by 0x01.
    const uint8_t fu0 = 49 << 1;
    EXPECT_EQ(RTP_ERR_NOT_COMPLETE, a.Feed(Rtp(At(1, 1000, false, 108), {fu0, 0x01, static_cast<uint8_t>(0x80 | type), 0xA1}), &frames));
    ASSERT_EQ(0u, a.Feed(Rtp(At(2, 1000, true, 108), {fu0, 0x01, static_cast<uint8_t>(0x40 | type), 0xA2}), &frames));
    EXPECT_EQ(Concat({kSc, {static_cast<uint8_t>(type << 1), 0x01, 0xA1, 0xA2}}), frames[0].data);
    // Types 16, 19, 20 and 21 fall in 16..21 and give key frames; type 1 gives attr 1.
    EXPECT_EQ(type == 1 ? 1u : 0u, frames[0].attr) << int(type);
    EXPECT_EQ(static_cast<uint32_t>(PLAYER_FRAME_H265), frames[0].type);
  }
  // Aggregation packet (48) with VPS, SPS, PPS, then the IDR slice.
  codec_test::Assembler a;
  std::vector<Frame> frames;
  const Bytes vps = {0x40, 0x01, 0x0C}, sps = {0x42, 0x01, 0x01, 0x60}, pps = {0x44, 0x01, 0xC1};
  // AP header 48 << 1, then each unit behind its 16-bit size, with no DONL field between them.
  const Bytes ap = Concat({{48 << 1, 0x01}, {0x00, 0x03}, vps, {0x00, 0x04}, sps, {0x00, 0x03}, pps});
  EXPECT_EQ(RTP_ERR_NOT_COMPLETE, a.Feed(Rtp(At(1, 1000, false, 108), ap), &frames));
  // 0x26 >> 1 = 19 is an IRAP type, so the aggregated parameter sets plus this slice form a key
  // frame.
  ASSERT_EQ(0u, a.Feed(Rtp(At(2, 1000, true, 108), {0x26, 0x01, 0xAF}), &frames));
  EXPECT_EQ(Concat({kSc, vps, kSc, sps, kSc, pps, kSc, {0x26, 0x01, 0xAF}}), frames[0].data);
  EXPECT_EQ(0u, frames[0].attr);
}

TEST(RtpAssembly, JpegFirstFragmentGetsHeadersForQAsSent) {
  codec_test::Assembler a;
  std::vector<Frame> frames;
  // type 1, Q 50, 80 x 60 blocks (640 x 480).
  EXPECT_EQ(RTP_ERR_NOT_COMPLETE, a.Feed(Rtp(At(1, 1000, false, 26), {0, 0, 0, 0, 1, 50, 80, 60, 0xA1, 0xA2}), &frames));
  // Main header: a type-specific byte, a 3-byte fragment offset, type 1, Q 50, then width and
  // height in 8-pixel blocks (80 x 8 = 640, 60 x 8 = 480). This fragment's offset of 2 matches the
  // 2 scan bytes already appended. Its payload ends with 0xFF 0xD9, so no end-of-image is added.
  ASSERT_EQ(0u, a.Feed(Rtp(At(2, 1000, true, 26), {0, 0, 0, 2, 1, 50, 80, 60, 0xA3, 0xFF, 0xD9}), &frames));
  unsigned char lqt[64], cqt[64], hdr[RTP_JPEG_MAX_HEADER_LEN];
  MakeTables(50, lqt, cqt);
  // The expected header is rebuilt with the same functions for type 1, Q 50 and no restart
  // interval, so it is 623 bytes.
  const int n = MakeHeaders(hdr, 1, 640, 480, lqt, cqt, 0);
  ASSERT_EQ(623, n);
  EXPECT_EQ(Concat({Bytes(hdr, hdr + n), {0xA1, 0xA2, 0xA3, 0xFF, 0xD9}}), frames[0].data);
  EXPECT_EQ(0u, frames[0].attr);
  EXPECT_EQ(static_cast<uint32_t>(PLAYER_FRAME_MJPEG), frames[0].type);
}

TEST(RtpAssembly, JpegRestartHeaderInBandTablesAndMissingEoi) {
  codec_test::Assembler a;
  std::vector<Frame> frames;
  Bytes tables(128);
  // The distinct values 1..128 let the luma and chroma halves be told apart in the output.
  for (int i = 0; i < 128; ++i) tables[i] = static_cast<uint8_t>(i + 1);
  // type 65 (4:2:0 with restart markers), Q 255: restart header, then the table header.
  const Bytes payload = Concat({{0, 0, 0, 0, 65, 255, 2, 2}, {0x00, 0x04, 0xC0, 0x00}, {0, 0, 0, 128}, tables, {0x55, 0x66}});
  // The restart header gives interval 4 (0x00 0x04). The table header gives precision 0 and length
  // 128, so two 64-byte tables follow. 2 x 2 blocks is 16 x 16 pixels.
  ASSERT_EQ(0u, a.Feed(Rtp(At(1, 1000, true, 26), payload), &frames));
  const Bytes& f = frames[0].data;
  ASSERT_EQ(629u + 2u + 2u, f.size());  // header with DRI, data, added EOI
  // Luma table data starts after SOI, APP0 and its DQT marker, length and table byte: 2 + 18 + 5 =
  // 25. Chroma starts 69 bytes later at 94, and DRI follows the second DQT at 158.
  EXPECT_EQ(0, memcmp(&f[25], &tables[0], 64));
  EXPECT_EQ(0, memcmp(&f[94], &tables[64], 64));
  EXPECT_EQ(Bytes({0xFF, 0xDD, 0x00, 0x04, 0x00, 0x04}), Bytes(f.begin() + 158, f.begin() + 164));
  // The payload lacks 0xFF 0xD9, so the end-of-image marker is appended.
  EXPECT_EQ(Bytes({0x55, 0x66, 0xFF, 0xD9}), Bytes(f.end() - 4, f.end()));
}

TEST(RtpAssembly, AudioPacketIsAFrameWithoutMarker) {
  codec_test::Assembler a;
  std::vector<Frame> frames;
  // G.711 payload type 0 forms one frame per packet whatever the marker says, and the video buffer
  // stays untouched.
  ASSERT_EQ(0u, a.Feed(Rtp(At(1, 160, false, 0), Bytes(160, 0xFF)), &frames));
  EXPECT_EQ(static_cast<uint32_t>(PLAYER_FRAME_G711U), frames[0].type);
  EXPECT_EQ(160u, frames[0].data.size());
  EXPECT_EQ(0u, frames[0].attr);
  EXPECT_EQ(0u, a.video().ulFrameLen);
}

// Every length and offset taken from a packet is checked: a bad packet is
// dropped with the frame it would have corrupted, and nothing is copied past
// a buffer (AddressSanitizer watches the exact-size packet buffers).
TEST(RtpAssembly, MalformedPacketsAreDropped) {
  struct Case {
    const char* what;
    Bytes packet;
    uint32_t rc;
  };
  // Builds a fixed 12-byte header with a chosen first byte (version, P, X and CC bits), sequence
  // seq and time stamp 1000 (0x03E8).
  auto hdr = [](uint8_t b0, uint8_t pt, uint16_t seq) {
    return Bytes{b0, pt, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0, 0, 0x03, 0xE8, 1, 2, 3, 4};
  };
  // A Q 255 table header declaring 256 table bytes (0x0100), with only 40 following.
  Bytes big_tables = Concat({{0, 0, 0, 0, 1, 255, 2, 2}, {0, 0, 0x01, 0x00}, Bytes(40, 1)});
  // 0x8F announces 15 CSRCs (60 bytes) but only 4 bytes follow. 0x90 sets the extension bit, and
  // its 0x0100 words would need 1024 bytes. 0xA0 sets padding, and a count of 9 exceeds the 3
  // payload bytes. The 16-bit JPEG tables are reported with the same code as a malformed packet.
  const Case cases[] = {
      {"shorter than the fixed header", Bytes{0x80, 96, 0, 2, 0, 0}, RTP_ERR_MALFORMED},
      {"CSRC list past the end", Concat({hdr(0x8F, 96, 2), {0x65, 1, 2, 3}}), RTP_ERR_MALFORMED},
      {"extension header past the end", Concat({hdr(0x90, 96, 2), {0xBE, 0xDE}}), RTP_ERR_MALFORMED},
      {"extension words past the end", Concat({hdr(0x90, 96, 2), {0xBE, 0xDE, 0x01, 0x00, 0x65, 0x01}}),
       RTP_ERR_MALFORMED},
      {"padding longer than the payload", Concat({hdr(0xA0, 96, 2), {0x65, 0x01, 0x09}}), RTP_ERR_MALFORMED},
      {"padding count zero", Concat({hdr(0xA0, 96, 2), {0x65, 0x01, 0x00}}), RTP_ERR_MALFORMED},
      {"FU-A without its FU header", Concat({hdr(0x80, 96, 2), {0x7C}}), RTP_ERR_MALFORMED},
      {"STAP-A unit past the end", Concat({hdr(0x80, 96, 2), {0x78, 0x00, 0x05, 0x67, 0x42}}), RTP_ERR_MALFORMED},
      {"STAP-A second unit past the end",
       Concat({hdr(0x80, 96, 2), {0x78, 0x00, 0x01, 0x67, 0xFF, 0xFF, 0x68}}), RTP_ERR_MALFORMED},
      {"H.265 payload header cut", Concat({hdr(0x80, 108, 2), {0x26}}), RTP_ERR_MALFORMED},
      {"H.265 FU header missing", Concat({hdr(0x80, 108, 2), {49 << 1, 0x01}}), RTP_ERR_MALFORMED},
      {"H.265 AP unit past the end", Concat({hdr(0x80, 108, 2), {48 << 1, 0x01, 0x00, 0x09, 0x40, 0x01}}),
       RTP_ERR_MALFORMED},
      {"H.265 AP unit shorter than a NAL header", Concat({hdr(0x80, 108, 2), {48 << 1, 0x01, 0x00, 0x01, 0x40}}),
       RTP_ERR_MALFORMED},
      {"JPEG main header cut", Concat({hdr(0x80, 26, 2), {0, 0, 0, 0, 1, 50, 2}}), RTP_ERR_MALFORMED},
      {"JPEG restart header cut", Concat({hdr(0x80, 26, 2), {0, 0, 0, 0, 64, 50, 2, 2, 0x00}}), RTP_ERR_MALFORMED},
      {"JPEG table header cut", Concat({hdr(0x80, 26, 2), {0, 0, 0, 0, 1, 200, 2, 2, 0x00, 0x00}}),
       RTP_ERR_MALFORMED},
      {"JPEG tables past the end", Concat({hdr(0x80, 26, 2), big_tables}), RTP_ERR_MALFORMED},
      {"JPEG 16-bit tables", Concat({hdr(0x80, 26, 2), {0, 0, 0, 0, 1, 255, 2, 2, 0, 1, 0, 192}, Bytes(192, 1)}),
       RTP_ERR_MALFORMED},
      {"JPEG unknown type", Concat({hdr(0x80, 26, 2), {0, 0, 0, 0, 7, 50, 2, 2, 1}}), RTP_ERR_MALFORMED},
      {"JPEG size zero", Concat({hdr(0x80, 26, 2), {0, 0, 0, 0, 1, 50, 0, 2, 1}}), RTP_ERR_MALFORMED},
      {"JPEG fragment without its first", Concat({hdr(0x80, 26, 2), {0, 0, 0, 9, 1, 50, 2, 2, 1}}), RTP_ERR_LOSS},
  };
  for (const auto& c : cases) {
    codec_test::Assembler a;
    std::vector<Frame> frames;
    // A frame in progress on the same stream, sequence 1.
    const uint8_t pt = c.packet.size() > 1 ? c.packet[1] & 0x7F : 96;
    // The first packet opens a frame on the same stream as the bad one, so the test can see that
    // frame dropped.
    Bytes first = pt == 26 ? Rtp(At(1, 1000, false, 26), {0, 0, 0, 0, 1, 50, 2, 2, 0xAA})
                  : pt == 108 ? Rtp(At(1, 1000, false, 108), {0x26, 0x01, 0xAA})
                              : Rtp(At(1, 1000, false, 96), {0x65, 0xAA});
    ASSERT_EQ(RTP_ERR_NOT_COMPLETE, a.Feed(first, &frames)) << c.what;
    Bytes pkt = c.packet;  // exact size, so any over-read is caught
    EXPECT_EQ(c.rc, a.Feed(pkt, &frames)) << c.what;
    // A packet too short to name its stream leaves the records alone.
    if (pkt.size() >= 12) {
      // The frame from sequence 1 has been dropped along with the bad packet.
      EXPECT_EQ(0u, a.video().ulFrameLen) << c.what;
    }
    EXPECT_TRUE(frames.empty()) << c.what;
  }
}

TEST(RtpAssembly, FrameBufferLimitsAreKept) {
  codec_test::Assembler a;
  std::vector<Frame> frames;
  // With room for 100 bytes, the first packet takes 4 + 61 = 65 and the second would bring the
  // frame to 130. The frame is therefore dropped with RTP_ERR_MALFORMED.
  a.video().ulFrameBufSize = 100;
  EXPECT_EQ(RTP_ERR_NOT_COMPLETE, a.Feed(Rtp(At(1), Concat({{0x65}, Bytes(60, 1)})), &frames));
  EXPECT_EQ(RTP_ERR_MALFORMED, a.Feed(Rtp(At(2, 1000, true), Concat({{0x41}, Bytes(60, 2)})), &frames));
  EXPECT_EQ(0u, a.video().ulFrameLen);
  // A JPEG header needs room for 629 bytes.
  EXPECT_EQ(RTP_ERR_MALFORMED, a.Feed(Rtp(At(1, 2000, true, 26), {0, 0, 0, 0, 1, 50, 2, 2, 1}), &frames));
  // Audio frames stay below 10240 bytes.
  EXPECT_EQ(RTP_ERR_OTHER_OVERFLOW, a.Feed(Rtp(At(1, 160, false, 0), Bytes(10240, 0xFF)), &frames));
  // One byte less than the rejected size fits and forms a frame.
  EXPECT_EQ(0u, a.Feed(Rtp(At(2, 320, false, 0), Bytes(10239, 0xFF)), &frames));
  EXPECT_TRUE(frames.size() == 1 && frames[0].data.size() == 10239u);
}

TEST(RtpAssembly, PacketTestsForTheQueues) {
  struct Case {
    Bytes packet;
    int video;
    int end;
  };
  // video says whether the payload type is a video stream, and end whether the packet closes a
  // video frame. An H.264 FU-A end and a JPEG packet, both with the marker, do close one. A STAP-A
  // or H.265 packet without the marker does not. Audio (0), private (50) and unknown (5) types
  // count as neither.
  const Case cases[] = {
      {Rtp(At(1, 1, true, 96), {0x7C, 0x85, 1}), 1, 1},
      {Rtp(At(1, 1, false, 96), {0x78, 0x00, 0x01, 0x67}), 1, 0},
      {Rtp(At(1, 1, true, 26), {0, 0, 0, 0, 1, 50, 2, 2}), 1, 1},
      {Rtp(At(1, 1, false, 108), {0x26, 0x01}), 1, 0},
      {Rtp(At(1, 1, true, 0), {0xFF}), 0, 0},
      {Rtp(At(1, 1, true, 50), {0xFF}), 0, 0},
      {Rtp(At(1, 1, true, 5), {0xFF}), 0, 0},
      {Bytes{0x40, 0xE0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x65}, 0, 0},  // not version 2
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.video, RTP_IsVideoPacket(c.packet.data(), static_cast<uint32_t>(c.packet.size())));
    EXPECT_EQ(c.end, RTP_IsVideoFrameEnd(c.packet.data(), static_cast<uint32_t>(c.packet.size())));
  }
  // Null with length 0 yields 0 from both tests.
  EXPECT_EQ(0, RTP_IsVideoPacket(nullptr, 0));
  EXPECT_EQ(0, RTP_IsVideoFrameEnd(nullptr, 0));
}

// Mutated packets of every payload kind: whatever the bytes say, nothing is
// read or written outside the packet and the frame buffers (ASan watches).
TEST(RtpAssembly, MutatedPacketsStayInBounds) {
  const Bytes seeds[] = {
      Rtp(At(1, 1, false, 96), {0x7C, 0x85, 1, 2, 3, 4, 5, 6}),
      Rtp(At(1, 1, false, 96), {0x78, 0x00, 0x02, 0x67, 0x42, 0x00, 0x02, 0x68, 0xCE}),
      Rtp(At(1, 1, true, 108), {48 << 1, 0x01, 0x00, 0x03, 0x40, 0x01, 0x0C, 0x00, 0x02, 0x42, 0x01}),
      Rtp(At(1, 1, true, 108), {49 << 1, 0x01, 0x93, 1, 2, 3}),
      Rtp(At(1, 1, true, 26), Concat({{0, 0, 0, 0, 65, 255, 2, 2, 0, 4, 0xC0, 0, 0, 0, 0, 128}, Bytes(130, 9)})),
      Rtp(At(1, 1, true, 0), Bytes(40, 0xFF)),
  };
  // A fixed seed, so every run mutates the same sequence of packets.
  uint32_t state = 12345;
  auto next = [&] {
    // A linear congruential step modulo 2^32. The shift drops the low bits, which repeat with the
    // shortest periods.
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  codec_test::Assembler a;
  a.video().ulFrameBufSize = 4096;  // small, so overflow paths run too
  std::vector<Frame> frames;
  for (int i = 0; i < 20000; ++i) {
    Bytes p = seeds[next() % std::size(seeds)];
    // One to four edits per packet, each overwriting a byte, truncating (possibly to empty) or
    // appending a byte.
    const int edits = 1 + static_cast<int>(next() % 4);
    for (int e = 0; e < edits; ++e) {
      switch (next() % 3) {
        case 0: p[next() % p.size()] = static_cast<uint8_t>(next()); break;
        case 1: p.resize(next() % (p.size() + 1)); break;
        default: p.push_back(static_cast<uint8_t>(next())); break;
      }
      // Keeps at least one byte so that p[0] below exists.
      if (p.empty()) p.push_back(0x80);
    }
    // Forces the version bits to 2 while keeping whatever padding, extension and CSRC bits the
    // edits left, so each packet gets past the version check.
    p[0] = static_cast<uint8_t>(0x80 | (p[0] & 0x3F));  // keep it RTP version 2
    a.Feed(p, &frames);
    // Feed's result is ignored; only these buffer bounds and AddressSanitizer decide the test.
    ASSERT_LE(a.video().ulFrameLen, 4096u);
    ASSERT_LT(a.other().ulFrameLen, static_cast<uint32_t>(RTP_OTHER_FRAME_BUF_SIZE));
    frames.clear();
  }
}
