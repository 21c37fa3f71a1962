// The repackaging formats on hand-made input: the TS muxer's packet layout
// and refusals, the demuxer's conventions and error codes, program stream
// over RTP, the RTP converters' key-frame and marker rules, and a short fuzz
// run of every reader under the sanitizers.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <memory>
#include <random>

#include "common/clock.h"
#include "devsdk/src/pkt/drv_convert.h"
#include "devsdk/src/pkt/test/pkt_test_util.h"
#include "devsdk/src/pkt/ts_demux.h"
#include "devsdk/src/pkt/ts_mux.h"

namespace pelora::devsdk::pkt::test {
namespace {

// ---- a minimal TS reader of our own, so the muxer is not checked by its own demuxer ----

struct TsPkt {
  // start is the payload_unit_start_indicator (0x40 of byte 1) and priority the transport_priority
  // bit (0x20); the muxer tests use priority to find the packet that completes a frame.
  bool start, priority;
  uint16_t pid;
  uint8_t cc;
  size_t af_len;  // 0 when there is no adaptation field
  uint8_t af_flags;
  const uint8_t* payload;
  size_t payload_len;
};

// Cuts the buffer into 188-byte packets and decodes the fixed 4-byte header and, when there is
// one, the adaptation field's length and flags. Trailing bytes short of a whole packet are
// skipped, after the length check has already failed the test.
std::vector<TsPkt> ReadTs(const uint8_t* p, size_t len) {
  std::vector<TsPkt> out;
  EXPECT_EQ(len % 188, 0u);
  for (size_t i = 0; i + 188 <= len; i += 188) {
    const uint8_t* q = p + i;
    EXPECT_EQ(q[0], 0x47);
    TsPkt t{};
    t.start = q[1] & 0x40;
    t.priority = q[1] & 0x20;
    // The PID is 13 bits: the low five bits of byte 1 above byte 2, so bytes 0x40 0x65 give PID
    // 0x065 with the start bit set.
    t.pid = static_cast<uint16_t>(((q[1] & 0x1F) << 8) | q[2]);
    t.cc = q[3] & 0x0F;
    size_t off = 4;
    // Adaptation field control bit 0x20 marks an adaptation field. Its length byte counts the
    // bytes after itself, so the payload starts at 5 + af_len: with af_len 9 the payload is 174
    // bytes from offset 14. The flags byte is read only for a non-zero length, because with length
    // 0 byte 5 already belongs to the payload.
    if (q[3] & 0x20) {
      t.af_len = q[4];
      t.af_flags = t.af_len ? q[5] : 0;
      off = 5 + t.af_len;
    }
    t.payload = q + off;
    // Every byte after the header and adaptation field counts as payload; the muxer's stuffing
    // lives inside the adaptation field, not here.
    t.payload_len = 188 - off;
    out.push_back(t);
  }
  return out;
}

// Elementary stream bytes of a stream's packets (PES headers skipped; the
// private stream's three leading bytes kept).
Bytes EsBytes(const std::vector<TsPkt>& pkts, uint16_t pid) {
  Bytes es;
  for (const TsPkt& t : pkts) {
    if (t.pid != pid) continue;
    // Only a packet with the start bit opens a PES header: 9 fixed bytes with the header data
    // length at byte 8, so with PTS and DTS (length 10) 19 bytes are skipped and the rest of the
    // packet is elementary stream data.
    size_t skip = t.start ? 9 + t.payload[8] : 0;
    es.insert(es.end(), t.payload + skip, t.payload + t.payload_len);
  }
  return es;
}

// Owns a muxer for one test. v and a index kProfiles for the video and audio stream, 0 for none;
// ProgramTables shows profile 3's video PIDs and profile 2's audio PID together in one program.
struct MuxPtr {
  TS_MUX_S* m = nullptr;
  MuxPtr(uint32_t v, uint32_t a) { EXPECT_EQ(TS_MuxCreate(v, a, &m), 0u); }
  ~MuxPtr() { TS_MuxDestroy(m); }
  uint32_t Mux(const Bytes& f, Bytes* out) {
    uint8_t* p = nullptr;
    uint32_t n = 0;
    const uint32_t rc = TS_MuxFrame(m, f.data(), static_cast<uint32_t>(f.size()), &p, &n);
    // A null result pointer leaves out empty, which is what the refusal cases check for.
    out->assign(p, p + (p ? n : 0));
    return rc;
  }
};

// Owns a demuxer plus a 70,000-byte buffer that Feed offers as the caller's output buffer.
struct DemuxPtr {
  TS_DEMUX_S* d = nullptr;
  Bytes buf = Bytes(70000);
  DemuxPtr() { EXPECT_EQ(TS_DemuxCreate(&d), 0u); }
  ~DemuxPtr() { TS_DemuxDestroy(d); }
  // With the caller's buffer (nullptr: the internal one).
  uint32_t Feed(const Bytes& ts, std::vector<Frame>* frames, bool own_buffer = true) {
    uint8_t* p = own_buffer ? buf.data() : nullptr;
    uint32_t n = own_buffer ? static_cast<uint32_t>(buf.size()) : 0;
    const uint32_t rc = TS_DemuxPackets(d, ts.data(), static_cast<uint32_t>(ts.size()), &p, &n);
    // At most one frame comes out per call; a call that only takes in packets returns 0 with a
    // null pointer and adds nothing.
    if (rc == 0 && p != nullptr) frames->push_back(ParseFrame(p, n));
    return rc;
  }
};

// Header of a video piece: DTS and PTS step by 9000 per frame number in 45 kHz units, so frame 1
// sits at 9000, 0.2 s.
SDK_FRAME_HEAD_S Head(uint16_t flags, uint32_t frame_no, uint16_t piece, uint8_t codec = kCodecH264) {
  SDK_FRAME_HEAD_S h{};
  h.u16Flags = flags;
  h.u32FrameNo = frame_no;
  h.u16PieceNo = piece;
  h.u8Codec = codec;
  h.u32Dts = h.u32Pts = 9000 * frame_no;
  return h;
}

// The key type is 0, so kKey sets no bits: a key frame is one whose type bits are clear, while
// kOther sets 0x04.
constexpr uint16_t kKey = SDK_FRAME_TYPE_KEY << 2;
constexpr uint16_t kOther = SDK_FRAME_TYPE_OTHER << 2;
constexpr uint16_t kFirst = SDK_FRAME_FLAG_FIRST;
constexpr uint16_t kLast = SDK_FRAME_FLAG_LAST;

// ---- muxer ----

TEST(PktTsMux, PieceLayouts) {
  // Each case is one frame into a fresh muxer with video profile 3. The first video packet has 4
  // header bytes, the adaptation field's length byte and 9 bytes (flags, PCR, private length and
  // byte), and a 19-byte PES header with PTS and DTS, leaving 188 - 14 - 19 = 155 data bytes;
  // later packets have a 1-byte adaptation field and carry 182.
  struct Case {
    const char* name;
    uint16_t flags;
    size_t len;
    size_t packets;                 // including PAT and PMT
    std::vector<size_t> priority;   // packets with the transport priority bit
    size_t first_af_len;            // adaptation field length of the first video packet
  } cases[] = {
      {"100-byte key frame", kKey | kFirst | kLast, 100, 3, {2}, 64},
      {"key frame of 155 + 182 bytes", kKey | kFirst | kLast, 155 + 182, 4, {3}, 9},
      {"155-byte key frame", kKey | kFirst | kLast, 155, 3, {2}, 9},
      {"1,000-byte first piece", kKey | kFirst, 1000, 7, {}, 9},
      {"short first piece that is not the last", kKey | kFirst, 40, 3, {}, 9 + 115},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MuxPtr mux(3, 2);
    const Bytes data = Pattern(c.len, 1);
    Bytes ts;
    ASSERT_EQ(mux.Mux(MakeFrame(Head(c.flags, 1, 0), data), &ts), 0u);
    const auto pkts = ReadTs(ts.data(), ts.size());
    // The count includes PAT and PMT ahead of a key frame's first piece. A 100-byte frame fits one
    // packet with the adaptation field stuffed to 183 - 19 - 100 = 64; a 40-byte first piece that
    // is not the last is stuffed the same way, 183 - 19 - 40 = 124 = 9 + 115.
    ASSERT_EQ(pkts.size(), c.packets);
    EXPECT_EQ(pkts[0].pid, 0);
    EXPECT_EQ(pkts[1].pid, 0x62);
    EXPECT_EQ(pkts[2].pid, 0x65);
    EXPECT_TRUE(pkts[2].start);
    EXPECT_EQ(pkts[2].af_len, c.first_af_len);
    // Flags 0x72 on the first video packet are random access, elementary stream priority, PCR and
    // transport private data as ISO/IEC 13818-1 lays them out; continuation packets keep only
    // 0x20.
    EXPECT_EQ(pkts[2].af_flags, 0x72);
    for (size_t i = 3; i < pkts.size(); ++i) {
      EXPECT_FALSE(pkts[i].start);
      EXPECT_EQ(pkts[i].af_flags, 0x20);
    }
    // Only the packet that completes a frame (LAST set) has the transport priority bit, so a first
    // piece without LAST has none at all.
    for (size_t i = 0; i < pkts.size(); ++i) {
      const bool want = std::find(c.priority.begin(), c.priority.end(), i) != c.priority.end();
      EXPECT_EQ(pkts[i].priority, want) << "packet " << i;
    }
    const Bytes es = EsBytes(pkts, 0x65);
    // A first piece that is not the last holds back what would not fill a whole 182-byte packet:
    // for 1,000 bytes, (1000 - 155) % 182 = 117 bytes wait for the next piece. A piece of 155
    // bytes or fewer is sent whole with stuffing instead.
    const size_t carried = (c.flags & kLast) || c.len <= 155 ? 0 : (c.len - 155) % 182;
    ASSERT_EQ(es.size(), c.len - carried);
    EXPECT_TRUE(std::equal(es.begin(), es.end(), data.begin()));
  }
}

TEST(PktTsMux, ContinuationStartsWithTheCarry) {
  MuxPtr mux(3, 2);
  const Bytes a = Pattern(1000, 2), b = Pattern(300, 3);
  Bytes ts1, ts2;
  ASSERT_EQ(mux.Mux(MakeFrame(Head(kKey | kFirst, 1, 0), a), &ts1), 0u);
  ASSERT_EQ(mux.Mux(MakeFrame(Head(kKey | kLast, 1, 1), b), &ts2), 0u);
  const auto p2 = ReadTs(ts2.data(), ts2.size());
  // 117 carried + 300 new = 417: two full packets and a stuffed one with the priority bit.
  ASSERT_EQ(p2.size(), 3u);
  // A continuation packet has no PES header, so its payload begins with the carried tail of the
  // first piece, before the new 300 bytes.
  EXPECT_TRUE(std::equal(a.end() - 117, a.end(), p2[0].payload));
  EXPECT_FALSE(p2[0].priority);
  EXPECT_FALSE(p2[1].priority);
  EXPECT_TRUE(p2[2].priority);
  auto all = ReadTs(ts1.data(), ts1.size());
  all.insert(all.end(), p2.begin(), p2.end());
  Bytes want = a;
  want.insert(want.end(), b.begin(), b.end());
  EXPECT_EQ(EsBytes(all, 0x65), want);
  // Continuity counters run on across both calls.
  uint8_t cc = 0;
  // Each PID keeps its own 4-bit counter from 0, wrapping 15 to 0, and the held-back bytes do not
  // break the sequence between the two calls.
  for (const TsPkt& t : all) {
    if (t.pid != 0x65) continue;
    EXPECT_EQ(t.cc, cc);
    cc = (cc + 1) & 0x0F;
  }
}

// 6913 is SDK_PKT_ERR_TS_BROKEN. A video piece must be a key frame or continue the last accepted
// one: next frame number, same codec, pieces numbered in order. Once broken, frames stay refused
// until a key frame arrives, whose own frame number (9 after 1) is accepted and then continued.
TEST(PktTsMux, RefusesFramesThatDoNotContinueTheStream) {
  struct Step {
    SDK_FRAME_HEAD_S head;
    uint32_t rc;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"P frame before any key frame", {{Head(kOther | kFirst | kLast, 1, 0), 6913}}},
      {"P frame whose counter skips one",
       {{Head(kKey | kFirst | kLast, 1, 0), 0}, {Head(kOther | kFirst | kLast, 3, 0), 6913},
        // the stream stays broken until the next key frame
        {Head(kOther | kFirst | kLast, 4, 0), 6913}, {Head(kKey | kFirst | kLast, 9, 0), 0},
        {Head(kOther | kFirst | kLast, 10, 0), 0}}},
      {"continuation with the wrong piece number",
       {{Head(kKey | kFirst, 1, 0), 0}, {Head(kKey, 1, 2), 6913}}},
      {"continuation of another frame", {{Head(kKey | kFirst, 1, 0), 0}, {Head(kKey | kLast, 2, 1), 6913}}},
      {"P frame of another codec", {{Head(kKey | kFirst | kLast, 1, 0), 0},
                                    {Head(kOther | kFirst | kLast, 2, 0, 5), 6913}}},
      {"private data before any key frame", {{Head(kOther | kFirst | kLast, 1, 0, 16 + 2), 6913}}},
      {"pieces in order",
       {{Head(kKey | kFirst, 1, 0), 0}, {Head(kKey, 1, 1), 0}, {Head(kKey | kLast, 1, 2), 0},
        {Head(kOther | kFirst | kLast, 2, 0), 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MuxPtr mux(3, 2);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      Bytes ts;
      EXPECT_EQ(mux.Mux(MakeFrame(c.steps[i].head, Pattern(500, 4)), &ts), c.steps[i].rc) << "step " << i;
      // A refused frame writes nothing to the output.
      if (c.steps[i].rc != 0) {
        EXPECT_TRUE(ts.empty());
      }
    }
  }
}

TEST(PktTsMux, ArgumentsAndSizes) {
  struct Create {
    uint32_t v, a;
    bool out;
    uint32_t rc;
  } creates[] = {{3, 2, true, 0}, {0, 2, true, 0}, {3, 0, true, 0}, {5, 0, true, 2},
                 {0, 5, true, 2}, {0, 0, true, 2}, {3, 2, false, 2}};
  // Create takes profile indexes 0 to 4, at least one of them non-zero, and a place for the
  // result; anything else gives 2 (SDK_PKT_ERR_ARG).
  for (const Create& c : creates) {
    TS_MUX_S* m = nullptr;
    EXPECT_EQ(TS_MuxCreate(c.v, c.a, c.out ? &m : nullptr), c.rc) << c.v << "/" << c.a;
    TS_MuxDestroy(m);
  }
  // Audio and private frames must fit the 10,240-byte output: refused whole, nothing written.
  struct Fit {
    const char* name;
    uint32_t v, a;
    bool audio;
    size_t len;
    uint32_t rc;
  } fits[] = {
      {"audio beside video, largest", 3, 2, true, 157 + 53 * 182, 0},
      {"audio beside video, one byte more", 3, 2, true, 157 + 53 * 182 + 1, 3},
      {"first audio-only frame with PAT and PMT, largest", 0, 2, true, 157 + 51 * 182, 0},
      {"first audio-only frame with PAT and PMT, one byte more", 0, 2, true, 157 + 51 * 182 + 1, 3},
      {"private piece, largest", 3, 2, false, 154 + 53 * 182, 0},
      {"private piece, one byte more", 3, 2, false, 154 + 53 * 182 + 1, 3},
  };
  // 10,240 bytes hold 54 packets (10,152 bytes). An audio frame beside video has 157 data bytes in
  // its first packet, after 31 bytes of header, adaptation field and PES header, then 182 per
  // packet, so 157 + 53 * 182 fills 54 packets. The first audio-only frame also carries PAT and
  // PMT, leaving 52. A private piece gives three more bytes of its first packet to the private
  // stream's leading bytes, hence 154.
  for (const Fit& f : fits) {
    SCOPED_TRACE(f.name);
    MuxPtr mux(f.v, f.a);
    Bytes ts;
    // Private data before any key frame is refused, so a short key frame goes first to let the
    // private piece through.
    if (!f.audio) {
      ASSERT_EQ(mux.Mux(MakeFrame(Head(kKey | kFirst | kLast, 1, 0), Pattern(10, 5)), &ts), 0u);
    }
    const Bytes frame = f.audio ? AudioFrame(0, 100, Pattern(f.len, 6))
                                : MakeFrame(Head(kOther | kFirst | kLast, 1, 0, 16 + 1), Pattern(f.len, 6));
    EXPECT_EQ(mux.Mux(frame, &ts), f.rc);
    if (f.rc != 0) {
      EXPECT_TRUE(ts.empty());
    }
    if (f.rc == 0) {
      EXPECT_LE(ts.size(), 10240u);
    }
  }
  // The frame's own length field never reaches past what the caller handed over.
  MuxPtr mux(3, 2);
  // Length checks: a buffer one byte short of header plus u16Len, a buffer shorter than the
  // 20-byte header, and a null frame pointer each give 2.
  Bytes f = VideoFrame(true, 1, 0, Pattern(100, 7));
  uint8_t* out = nullptr;
  uint32_t n = 0;
  EXPECT_EQ(TS_MuxFrame(mux.m, f.data(), static_cast<uint32_t>(f.size() - 1), &out, &n), 2u);
  EXPECT_EQ(TS_MuxFrame(mux.m, f.data(), 19, &out, &n), 2u);
  EXPECT_EQ(TS_MuxFrame(mux.m, nullptr, 120, &out, &n), 2u);
}

// PAT and PMT sections, checked byte by byte against the standard's layout.
TEST(PktTsMux, ProgramTables) {
  struct Case {
    uint32_t v, a;
    uint16_t pmt_pid, pcr_pid;
    std::vector<std::pair<uint8_t, uint16_t>> streams;
  } cases[] = {
      {3, 2, 0x62, 0x65, {{0x1B, 0x65}, {0x80, 0x101}, {0xA4, 0xA4}}},
      {0, 2, 0xFF, 0x101, {{0x80, 0x101}}},
      {1, 4, 0x42, 0x45, {{0x02, 0x45}, {0x03, 0x84}, {0xA4, 0xA4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pmt_pid);
    MuxPtr mux(c.v, c.a);
    Bytes ts;
    const Bytes frame = c.v ? VideoFrame(true, 1, 0, Pattern(10, 8)) : AudioFrame(0, 0, Pattern(10, 8));
    ASSERT_EQ(mux.Mux(frame, &ts), 0u);
    const auto pkts = ReadTs(ts.data(), ts.size());
    ASSERT_GE(pkts.size(), 3u);
    // Skips the pointer field, which the muxer writes as 0, to reach table_id.
    const uint8_t* pat = pkts[0].payload + 1;
    ASSERT_EQ(pat[0], 0x00);
    // The PAT section is 3 header bytes plus section_length 13; the MPEG CRC run over a section
    // including its own CRC field comes out 0.
    EXPECT_EQ(Crc32Mpeg(pat, 3 + 13), 0u) << "a section with its CRC checks to zero";
    // Bytes 10 and 11 hold the one program's program_map_PID, right after program number 1.
    EXPECT_EQ(((pat[10] & 0x1F) << 8) | pat[11], c.pmt_pid);
    EXPECT_EQ(pkts[1].pid, c.pmt_pid);
    const uint8_t* pmt = pkts[1].payload + 1;
    ASSERT_EQ(pmt[0], 0x02);
    const size_t section_len = ((pmt[1] & 0x0F) << 8) | pmt[2];
    // section_length covers 9 fixed bytes after it, 5 bytes per stream entry with empty descriptor
    // loops, and the 4-byte CRC: 13 + 5 * 3 = 28 for the first case.
    EXPECT_EQ(section_len, 13 + 5 * c.streams.size());
    EXPECT_EQ(Crc32Mpeg(pmt, 3 + section_len), 0u);
    // The PCR PID at bytes 8-9 is the video PID when there is video and the audio PID for an
    // audio-only program.
    EXPECT_EQ(((pmt[8] & 0x1F) << 8) | pmt[9], c.pcr_pid);
    for (size_t i = 0; i < c.streams.size(); ++i) {
      // Entries start at byte 12 because program_info_length is 0. With video present, a third
      // entry of type 0xA4 on PID 0xA4 follows the audio one.
      const uint8_t* e = pmt + 12 + 5 * i;
      EXPECT_EQ(e[0], c.streams[i].first);
      EXPECT_EQ(((e[1] & 0x1F) << 8) | e[2], c.streams[i].second);
    }
  }
}

// The test expects PAT and PMT in front of frames 0, 25 and 50 only, and every audio frame, being
// whole, ends on a packet with the priority bit.
TEST(PktTsMux, AudioOnlyStreamRepeatsTablesEvery25Frames) {
  MuxPtr mux(0, 2);
  for (uint32_t i = 0; i < 60; ++i) {
    Bytes ts;
    ASSERT_EQ(mux.Mux(AudioFrame(i, 100 * i, Pattern(320, i)), &ts), 0u);
    const auto pkts = ReadTs(ts.data(), ts.size());
    const bool tables = i % 25 == 0;
    EXPECT_EQ(pkts[0].pid == 0, tables) << "frame " << i;
    const TsPkt& last = pkts.back();
    EXPECT_TRUE(last.priority);
  }
}

TEST(PktTsMux, TimesFromTheWallClockForOlderCodecs) {
  ManualClock clk(1000, 1'700'000'123'456);
  ScopedClock scoped(clk);
  MuxPtr mux(1, 0);
  Bytes ts;
  // With codec 4, profile 1's video codec, the header's times (777) are not used: the PCR comes
  // from the wall clock.
  SDK_FRAME_HEAD_S h = Head(kKey | kFirst | kLast, 1, 0, 4);
  h.u32Dts = h.u32Pts = 777;
  ASSERT_EQ(mux.Mux(MakeFrame(h, Pattern(50, 9)), &ts), 0u);
  const auto pkts = ReadTs(ts.data(), ts.size());
  // The first video packet is the third; its PCR starts at byte 6, after the 4-byte header, the
  // adaptation field length and its flags. The 33-bit base spans four bytes and the top bit of the
  // fifth.
  const uint8_t* pcr = ts.data() + 2 * 188 + 6;
  const uint64_t base = (static_cast<uint64_t>(pcr[0]) << 25) | (pcr[1] << 17) | (pcr[2] << 9) | (pcr[3] << 1) |
                        (pcr[4] >> 7);
  // The expected base reads the clock value as milliseconds: 1,700,000,123 s times 90,000, plus
  // 456 ms, that is 456,000 µs times 9/100 = 41,040 ticks, masked to 33 bits.
  const uint64_t want = (1'700'000'123ull * 90000 + 456'000ull * 9 / 100) & ((1ull << 33) - 1);
  EXPECT_EQ(base, want);
  EXPECT_EQ(pkts[2].pid, 0x45);
}

// ---- demuxer ----

Bytes TsPacket(uint16_t pid, bool start, bool priority, uint8_t cc, int afc, const Bytes& af, const Bytes& payload) {
  // Builds one packet over a 0xFF fill; afc is the 2-bit adaptation field control. With an
  // adaptation field its length is chosen so the payload ends exactly at byte 188: for a 100-byte
  // payload, 183 - 100 = 83, with af's bytes (flags first) at its start and 0xFF stuffing after.
  // Without one the payload starts at byte 4 and is cut at 184 bytes.
  Bytes p(188, 0xFF);
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>((start ? 0x40 : 0) | (priority ? 0x20 : 0) | (pid >> 8));
  p[2] = static_cast<uint8_t>(pid);
  p[3] = static_cast<uint8_t>((afc << 4) | (cc & 0x0F));
  size_t off = 4;
  if (afc & 2) {
    // af = the field's bytes after its length; stuffed up to the payload.
    const size_t af_len = 188 - 5 - payload.size();
    p[4] = static_cast<uint8_t>(af_len);
    std::copy(af.begin(), af.end(), p.begin() + 5);
    off = 5 + af_len;
  }
  std::copy(payload.begin(), payload.begin() + std::min(payload.size(), 188 - off), p.begin() + off);
  return p;
}

Bytes Pat(uint16_t pmt_pid, uint8_t pointer = 0) {
  // Pointer field, table 0, section length 13, transport stream id 1, version 0 current, program 1
  // mapped to pmt_pid, then four zero bytes in the CRC's place. A large pointer moves the section
  // start past the packet.
  Bytes s = {pointer, 0x00, 0xB0, 13, 0, 1, 0xC1, 0, 0, 0, 1, static_cast<uint8_t>(0xE0 | (pmt_pid >> 8)),
             static_cast<uint8_t>(pmt_pid), 0, 0, 0, 0};
  return TsPacket(0, true, false, 0, 1, {}, s);
}

Bytes Pmt(uint16_t pid, uint16_t pcr, const std::vector<std::pair<uint8_t, uint16_t>>& streams,
          int section_len = -1) {
  // section_len replaces the computed 13 + 5 per entry, so a case can claim a section longer than
  // the packet holds (4000).
  const size_t len = section_len >= 0 ? static_cast<size_t>(section_len) : 13 + 5 * streams.size();
  Bytes s = {0, 0x02, static_cast<uint8_t>(0xB0 | (len >> 8)), static_cast<uint8_t>(len), 0, 1, 0xC1, 0, 0,
             static_cast<uint8_t>(0xE0 | (pcr >> 8)), static_cast<uint8_t>(pcr), 0xF0, 0};
  for (const auto& [type, spid] : streams) {
    const Bytes e = {type, static_cast<uint8_t>(0xE0 | (spid >> 8)), static_cast<uint8_t>(spid), 0xF0, 0};
    s.insert(s.end(), e.begin(), e.end());
  }
  s.insert(s.end(), 4, 0);
  return TsPacket(pid, true, false, 0, 1, {}, s);
}

Bytes Pes(uint8_t sid, bool pts, bool dts, uint64_t t_pts, uint64_t t_dts, const Bytes& data) {
  // PES packet length 0 and header data length 5 or 10. The 4-bit prefixes follow 13818-1: 0010
  // for a PTS alone, 0011 for a PTS before a DTS, 0001 for the DTS. Times are in 90 kHz.
  Bytes h = {0, 0, 1, sid, 0, 0, 0x80, static_cast<uint8_t>((pts ? 0x80 : 0) | (dts ? 0x40 : 0)),
             static_cast<uint8_t>((pts ? 5 : 0) + (dts ? 5 : 0))};
  uint8_t t[5];
  if (pts) {
    PutTimestamp(t, dts ? 3 : 2, t_pts);
    h.insert(h.end(), t, t + 5);
  }
  if (dts) {
    PutTimestamp(t, 1, t_dts);
    h.insert(h.end(), t, t + 5);
  }
  h.insert(h.end(), data.begin(), data.end());
  return h;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& b : parts) out.insert(out.end(), b.begin(), b.end());
  return out;
}

TEST(PktTsDemux, MuxedFramesComeBackByteForByte) {
  // Video with user bits and pieces, audio between, through our muxer and back.
  MuxPtr mux(3, 2);
  DemuxPtr demux;
  struct In {
    Bytes frame;
  };
  std::vector<Bytes> inputs;
  // UserFlags(0xA5): the top five bits 0xA0 shift to 0x1400 and the low three (5) to 0x50, so user
  // is 0x1450.
  const uint16_t user = UserFlags(0xA5);
  auto key_head = Head(kKey | kFirst | user, 1, 0);
  // PTS ahead of DTS by 1500 (45 kHz) checks that the two times travel apart and both come back.
  key_head.u32Pts = key_head.u32Dts + 1500;
  inputs.push_back(MakeFrame(key_head, Pattern(1000, 10)));
  auto cont = key_head;
  cont.u16Flags = static_cast<uint16_t>(kKey | user);
  cont.u16PieceNo = 1;
  inputs.push_back(MakeFrame(cont, Pattern(3000, 11)));
  cont.u16Flags = static_cast<uint16_t>(kKey | kLast | user);
  cont.u16PieceNo = 2;
  inputs.push_back(MakeFrame(cont, Pattern(7, 12)));
  inputs.push_back(AudioFrame(0, 4000, Pattern(500, 13)));
  inputs.push_back(VideoFrame(false, 2, 9000, Pattern(182 * 3, 14)));
  inputs.push_back(VideoFrame(false, 3, 12000, Pattern(1, 15)));
  inputs.push_back(AudioFrame(1, 14000, Pattern(1, 16)));

  std::vector<Frame> got;
  for (const Bytes& in : inputs) {
    Bytes ts;
    ASSERT_EQ(mux.Mux(in, &ts), 0u);
    // A call whose data is all held back can produce no packets, so the demuxer is fed only when
    // there is output.
    if (!ts.empty()) {
      ASSERT_EQ(demux.Feed(ts, &got), 0u);
    }
  }
  // Five frames: the joined key frame, two audio frames and two P frames; the key frame's three
  // pieces do not come out one by one.
  ASSERT_EQ(got.size(), 5u);
  Bytes key_data = Cat({Pattern(1000, 10), Pattern(3000, 11), Pattern(7, 12)});
  EXPECT_EQ(got[0].data, key_data);
  EXPECT_EQ(got[0].head.u16Flags, kKey | kFirst | kLast | user);
  EXPECT_EQ(got[0].head.u16PieceNo, 0);
  EXPECT_EQ(got[0].head.u8Codec, kCodecH264);
  EXPECT_EQ(got[0].head.u32Dts, key_head.u32Dts);
  EXPECT_EQ(got[0].head.u32Pts, key_head.u32Pts);
  EXPECT_EQ(got[0].head.u32FrameNo, 1u);
  EXPECT_EQ(got[1].data, Pattern(500, 13));
  // 0x93 is LAST 0x80, user bit 0 (0x10), FIRST 0x02 and AUDIO 0x01, with the key type's clear
  // bits.
  EXPECT_EQ(got[1].head.u16Flags, 0x93);
  EXPECT_EQ(got[1].head.u8Codec, 1);  // stream type 0x80
  EXPECT_EQ(got[1].head.u32Dts, 4000u);
  EXPECT_EQ(got[2].data, Pattern(182 * 3, 14));
  EXPECT_EQ(got[2].head.u16Flags, kOther | kFirst | kLast);
  EXPECT_EQ(got[2].head.u32FrameNo, 2u);
  EXPECT_EQ(got[3].data, Pattern(1, 15));
  EXPECT_EQ(got[4].data, Pattern(1, 16));
  // Audio frames are counted apart from video: this audio frame is number 1 while video has
  // reached 3.
  EXPECT_EQ(got[4].head.u32FrameNo, 1u);
}

TEST(PktTsDemux, ConventionsAndErrorCodes) {
  const Bytes pat = Pat(0x62);
  const Bytes pmt = Pmt(0x62, 0x65, {{0x1B, 0x65}, {0x82, 0x64}});
  const Bytes tables = Cat({pat, pmt});
  const Bytes af_key = {0x72, 0, 0, 0, 0, 0x7E, 0, 1, 0xA5};  // flags, PCR, private byte 0xA5
  // A video packet on PID 0x65; with an adaptation field it gets af_key, so its private byte 0xA5
  // becomes the frame's user bits.
  auto video = [&](uint8_t cc, bool start, bool prio, const Bytes& payload, int afc = 3) {
    return TsPacket(0x65, start, prio, cc, afc, afc & 2 ? af_key : Bytes{}, payload);
  };
  const Bytes es = Pattern(100, 20);
  // key1 is one packet with the start and priority bits and PTS 18000, DTS 9000 in 90 kHz, which
  // the header halves to 9000 and 4500.
  const Bytes key1 = video(0, true, true, Pes(0xE0, true, true, 18000, 9000, es));

  struct Case {
    const char* name;
    std::vector<Bytes> buffers;  // fed one after another; the last one's result is checked
    uint32_t rc;
    bool frame;
    std::function<void(const Frame&)> check;
  } cases[] = {
      {"PAT and PMT alone", {tables}, 0, false, nullptr},
      {"one-packet key frame", {Cat({tables, key1})}, 0, true,
       [&](const Frame& f) {
         // Key type, FIRST and LAST from one packet with the priority bit, and the adaptation
         // field's private byte 0xA5 spread into the flags as UserFlags(0xA5).
         EXPECT_EQ(f.head.u16Flags, kFirst | kLast | kKey | UserFlags(0xA5));
         EXPECT_EQ(f.head.u16PieceNo, 0);
         EXPECT_EQ(f.head.u8Codec, kCodecH264);
         EXPECT_EQ(f.head.u32Pts, 9000u);
         EXPECT_EQ(f.head.u32Dts, 4500u);
         EXPECT_EQ(f.data, es);
       }},
      {"the same frame without a PAT before it", {Cat({tables, key1}), video(1, true, true, Pes(0xE0, true, true, 1, 1, es))},
       0, true, [](const Frame& f) { EXPECT_EQ(f.head.u16Flags & SDK_FRAME_FLAG_TYPE_MASK, kOther); }},
      {"PES with PTS only", {Cat({tables, video(0, true, true, Pes(0xE0, true, false, 18000, 0, es))})}, 0, true,
       [](const Frame& f) {
         // The test expects a PES with only a PTS to give 0 for both times, not the PTS copied
         // into the DTS.
         EXPECT_EQ(f.head.u32Pts, 0u);
         EXPECT_EQ(f.head.u32Dts, 0u);
       }},
      {"payload-only packet carries 184 bytes",
       {Cat({tables, video(0, true, false, Pes(0xE0, true, true, 0, 0, es)), video(1, false, true, Pattern(184, 21), 1)})},
       0, true, [&](const Frame& f) { EXPECT_EQ(f.data, Cat({Bytes(es.begin(), es.end()), Pattern(184, 21)})); }},
      {"a complete frame and more packets: the rest is not looked at",
       {Cat({tables, key1, Bytes(188, 0x00)})}, 0, true, nullptr},
      {"buffer not whole packets", {Bytes(187, 0x47)}, 2, false, nullptr},
      {"video before any PAT", {key1}, 6912, false, nullptr},
      {"no sync byte", {Cat({tables, Bytes(188, 0x46)})}, 6912, false, nullptr},
      {"unknown PID", {Cat({tables, TsPacket(0x11, true, false, 0, 1, {}, {})})}, 6912, false, nullptr},
      {"adaptation field control 2", {Cat({tables, video(0, true, true, {}, 2)})}, 6912, false, nullptr},
      {"adaptation field control 0", {Cat({tables, TsPacket(0x65, true, true, 0, 0, {}, {})})}, 6912, false, nullptr},
      {"empty adaptation field", {Cat({tables, [&] { Bytes p = video(0, true, true, Pes(0xE0, true, true, 0, 0, es));
                                                      // A zero-length adaptation field on a video packet
                                                      // is refused with 6912.
                                                      p[4] = 0; return p; }()})}, 6912, false, nullptr},
      {"adaptation field longer than the packet", {Cat({tables, [&] { Bytes p = key1; p[4] = 184; return p; }()})},
       6912, false, nullptr},
      {"PES header without PTS", {Cat({tables, video(0, true, true, Pes(0xE0, false, false, 0, 0, es))})}, 6912,
       false, nullptr},
      {"PES header longer than the packet", {Cat({tables, [&] { Bytes p = key1; p[188 - 100 - 19 + 8] = 200; return p; }()})},
       6912, false, nullptr},
      {"PAT pointer field past the packet", {Pat(0x62, 200)}, 6912, false, nullptr},
      {"PMT section length past the packet", {Cat({pat, Pmt(0x62, 0x65, {{0x1B, 0x65}}, 4000), key1})}, 0, true,
       nullptr},
      {"PMT whose PCR PID is no stream", {Cat({pat, Pmt(0x62, 0x70, {{0x1B, 0x65}})})}, 6912, false, nullptr},
      {"continuity jump", {Cat({tables, video(3, true, false, Pes(0xE0, true, true, 0, 0, es)), video(5, false, true, es)})},
       6915, false, nullptr},
      {"after a jump the video side waits for a PAT",
       {Cat({tables, video(3, true, false, Pes(0xE0, true, true, 0, 0, es)), video(5, false, true, es)}),
        video(6, true, true, Pes(0xE0, true, true, 0, 0, es))},
       6915, false, nullptr},
      {"first audio packet without payload-unit-start",
       {Cat({tables, TsPacket(0x64, false, true, 0, 3, {0x00}, es)})}, 6912, false, nullptr},
      {"audio continuity jump",
       {Cat({tables, TsPacket(0x64, true, false, 0, 3, {0x00}, Pes(0xC0, true, true, 0, 0, es)),
             TsPacket(0x64, false, false, 2, 3, {0x00}, es)})}, 6915, false, nullptr},
      {"audio frame", {Cat({tables, TsPacket(0x64, true, false, 4, 3, {0x30}, Pes(0xC0, true, true, 200, 100, es)),
                           TsPacket(0x64, false, true, 5, 3, {0x00}, es)})}, 0, true,
       [&](const Frame& f) {
         // Audio frames get 0x93, and stream type 0x82 gives codec 2, kProfiles[3]'s audio codec;
         // PTS 200 at 90 kHz gives 100. The second packet, with the priority bit, ends the frame,
         // so the data is both payloads.
         EXPECT_EQ(f.head.u16Flags, 0x93);
         EXPECT_EQ(f.head.u8Codec, 2);
         EXPECT_EQ(f.head.u32Pts, 100u);
         EXPECT_EQ(f.data, Cat({es, es}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DemuxPtr demux;
    std::vector<Frame> frames;
    uint32_t rc = 0;
    // All buffers go to one demuxer so its state carries over; frames is cleared each time, so
    // only the last call's frame is counted.
    for (const Bytes& b : c.buffers) {
      frames.clear();
      rc = demux.Feed(b, &frames);
    }
    EXPECT_EQ(rc, c.rc);
    ASSERT_EQ(frames.size(), c.frame ? 1u : 0u);
    if (c.check && c.frame) c.check(frames[0]);
  }
}

TEST(PktTsDemux, AudioLargerThanItsBufferAndVideoLargerThanTheOutput) {
  // 50 packets of one PES without a priority bit: 9,078 data bytes.
  auto long_pes = [](uint16_t pid, uint8_t stream_id) {
    Bytes b = Cat({Pat(0x62), Pmt(0x62, 0x65, {{0x1B, 0x65}, {0x82, 0x64}})});
    for (uint8_t i = 0; i < 50; ++i) {
      const Bytes pl = i == 0 ? Pes(stream_id, true, true, 0, 0, Pattern(160, i)) : Pattern(182, i);
      const Bytes p = TsPacket(pid, i == 0, false, i, 3, {0x00}, pl);
      b.insert(b.end(), p.begin(), p.end());
    }
    return b;
  };
  const Bytes audio = long_pes(0x64, 0xC0);
  DemuxPtr demux;
  std::vector<Frame> frames;
  // 6916 is SDK_PKT_ERR_TS_AUDIO_SIZE: the audio data outgrows its buffer before the frame ends.
  EXPECT_EQ(demux.Feed(audio, &frames), 6916u);

  // The internal buffer holds 8,192 data bytes: a larger frame in one buffer gives 3.
  const Bytes video = long_pes(0x65, 0xE0);
  DemuxPtr demux2;
  EXPECT_EQ(demux2.Feed(video, &frames, false), 3u);
  // A caller's buffer takes it, and flushing hands out what is assembled.
  DemuxPtr demux3;
  EXPECT_EQ(demux3.Feed(video, &frames, true), 0u);
  // With room to spare no frame is handed out, because no packet carried the priority bit.
  EXPECT_TRUE(frames.empty());
  uint8_t* p = nullptr;
  uint32_t n = 0;
  // Flush returns the assembled bytes as a frame with FIRST but not LAST; a second flush has
  // nothing left and returns 0 with a null pointer.
  ASSERT_EQ(TS_DemuxFlush(demux3.d, &p, &n), 0u);
  ASSERT_NE(p, nullptr);
  const Frame f = ParseFrame(p, n);
  EXPECT_EQ(f.data.size(), 160u + 49 * 182);
  EXPECT_EQ(f.head.u16Flags & (kFirst | kLast), kFirst);
  ASSERT_EQ(TS_DemuxFlush(demux3.d, &p, &n), 0u);
  EXPECT_EQ(p, nullptr);
}

// ---- program stream over RTP ----

struct Conv {
  DRV_CONVERT_S* c = nullptr;
  Conv(uint32_t src, uint32_t dst) { EXPECT_EQ(DRV_ConvertPktInit(&c, src, dst), 0u); }
  ~Conv() { DRV_ConvertPktUnInit(c); }
  // buf and cap are passed as the output buffer; the defaults nullptr and 0 ask for the
  // converter's own, and whatever comes back is copied to out.
  uint32_t Run(const Bytes& in, Bytes* out, uint8_t* buf = nullptr, uint32_t cap = 0) {
    uint8_t* p = buf;
    uint32_t n = cap;
    const uint32_t rc = c->pfnConvert(c, in.data(), static_cast<uint32_t>(in.size()), &p, &n);
    out->assign(p, p + (p ? n : 0));
    return rc;
  }
};

TEST(PktPsOverRtp, PacketSizes) {
  struct Case {
    const char* name;
    Bytes frame;
    std::vector<size_t> sizes;
    size_t first_headers;  // program stream header bytes in the first packet
    uint8_t first_code;    // start code of the first header
  } cases[] = {
      {"100-byte key frame", VideoFrame(true, 1, 4500, Pattern(100, 30)), {187}, 75, 0xBA},
      {"3,000-byte P frame", VideoFrame(false, 2, 4500, Pattern(3000, 31)), {1420, 1420, 229}, 33, 0xBA},
      {"audio frame", AudioFrame(1, 4500, Pattern(320, 32)), {12 + 19 + 320}, 19, 0xC0},
      {"piece that continues a frame",
       MakeFrame(Head(kOther | kLast, 2, 1), Pattern(1500, 33)), {1420, 12 + 1500 - 1389}, 19, 0xE0},
  };
  // Output is split into RTP packets: version 2 (0x80), payload type 96, sequence from 1, marker
  // only on the last, at most 1,420 bytes. A 100-byte key frame is 12 + 75 + 100 = 187, with pack
  // 14, system 18, stream map 24 and PES 19 header bytes. A 3,000-byte P frame has pack and PES
  // headers only (33): 1,375 data bytes, then 1,408 and 217 in packets without headers.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Conv conv(DRV_KIND_FRAME, DRV_KIND_RTP_PS);
    Bytes out;
    ASSERT_EQ(conv.Run(c.frame, &out), 0u);
    const auto pkts = SplitPsPackets(out.data(), static_cast<uint32_t>(out.size()));
    ASSERT_EQ(pkts.size(), c.sizes.size());
    for (size_t i = 0; i < pkts.size(); ++i) {
      EXPECT_EQ(pkts[i].size(), c.sizes[i]);
      EXPECT_EQ(pkts[i][0], 0x80);
      EXPECT_EQ(pkts[i][1] & 0x7F, 96);
      EXPECT_EQ((pkts[i][2] << 8) | pkts[i][3], static_cast<int>(i + 1));
      EXPECT_EQ((pkts[i][1] & 0x80) != 0, i + 1 == pkts.size()) << "marker on the last packet only";
    }
    // Byte 15 ends the first start code: 0xBA for a pack header, 0xC0 or 0xE0 for a PES header.
    // Audio and continuation pieces open with the PES header; the continuation fits 1,420 - 12 -
    // 19 = 1,389 data bytes in its first packet and 111 in the second.
    EXPECT_EQ(pkts[0][15], c.first_code);
    // The PES header is the last header of the first packet; the data follows it.
    const Frame f = ParseFrame(c.frame.data(), static_cast<uint32_t>(c.frame.size()));
    EXPECT_EQ(Bytes(pkts[0].begin() + 12 + c.first_headers, pkts[0].begin() + 12 + c.first_headers + 10),
              Bytes(f.data.begin(), f.data.begin() + 10));
    const uint32_t ts = (pkts[0][4] << 24) | (pkts[0][5] << 16) | (pkts[0][6] << 8) | pkts[0][7];
    // The RTP timestamp is the header's 45 kHz DTS doubled to 90 kHz.
    EXPECT_EQ(ts, f.head.u32Dts * 2);
  }
}

TEST(PktPsOverRtp, SequenceRunsOnAndRefusals) {
  Conv conv(DRV_KIND_FRAME, DRV_KIND_RTP_PS);
  Bytes out;
  ASSERT_EQ(conv.Run(VideoFrame(true, 1, 0, Pattern(3000, 34)), &out), 0u);
  ASSERT_EQ(conv.Run(VideoFrame(false, 2, 0, Pattern(10, 35)), &out), 0u);
  // The 3,000-byte key frame takes three packets (1,333 + 1,408 + 259 data bytes after its 75
  // header bytes), so the next frame starts at sequence 4.
  EXPECT_EQ((out[2] << 8) | out[3], 4);

  SDK_FRAME_HEAD_S mjpeg = Head(kKey | kFirst | kLast, 1, 0, 7);
  struct Case {
    const char* name;
    Bytes frame;
    int len_adjust;
  } refusals[] = {
      {"key frame of another codec", MakeFrame(mjpeg, Pattern(10, 36)), 0},
      {"frame of 64 KiB", Bytes(65536, 0), 0},
      {"length field past the frame", VideoFrame(true, 1, 0, Pattern(10, 37)), -1},
      {"shorter than a header", Bytes(19, 0), 0},
  };
  // Each refusal gives 1, SDK_PKT_ERR_PARAM, and no output: a key frame with codec 7, a 64 KiB
  // buffer, a length field one byte past the buffer, and 19 bytes, less than a header.
  for (const Case& r : refusals) {
    SCOPED_TRACE(r.name);
    uint8_t* p = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(DRV_FrameToRtpPS(conv.c, r.frame.data(), static_cast<uint32_t>(r.frame.size() + r.len_adjust), &p, &n),
              1u);
    EXPECT_EQ(p, nullptr);
  }
  // The packer refuses a converter of another pair.
  Conv other(DRV_KIND_RTP, DRV_KIND_FRAME);
  const Bytes f = VideoFrame(true, 1, 0, Pattern(10, 38));
  uint8_t* p = nullptr;
  uint32_t n = 0;
  // The packer called directly also refuses a converter made for RTP to frames.
  EXPECT_EQ(DRV_FrameToRtpPS(other.c, f.data(), static_cast<uint32_t>(f.size()), &p, &n), 1u);
}

// Frames through the packer and back through the unpacker: the same bytes.
// A frame is complete once the next frame's pack header arrives.
void PsRoundTrip(const std::vector<Bytes>& frames, bool caller_buffer, bool flush_each) {
  Conv pack(DRV_KIND_FRAME, DRV_KIND_RTP_PS);
  Conv unpack(DRV_KIND_RTP_PS, DRV_KIND_FRAME);
  Bytes buf(70000);
  Joiner video;
  std::vector<Frame> audio;
  // Each packed RTP packet goes straight into the unpacker; audio pieces are kept as they come and
  // video pieces joined. caller_buffer switches between a 70,000-byte caller buffer and the
  // converter's own; flush_each flushes after every packet, which must not change the frames.
  for (const Bytes& f : frames) {
    Bytes out;
    ASSERT_EQ(pack.Run(f, &out), 0u);
    for (const Bytes& rtp : SplitPsPackets(out.data(), static_cast<uint32_t>(out.size()))) {
      Bytes piece;
      ASSERT_EQ(unpack.Run(rtp, &piece, caller_buffer ? buf.data() : nullptr, caller_buffer ? 70000 : 0), 0u);
      if (!piece.empty()) {
        const Frame pf = ParseFrame(piece.data(), static_cast<uint32_t>(piece.size()));
        if (pf.head.u16Flags & SDK_FRAME_FLAG_AUDIO) {
          audio.push_back(pf);
        } else {
          video.Add(piece.data(), static_cast<uint32_t>(piece.size()));
        }
      }
      if (flush_each) {
        uint8_t* p = nullptr;
        uint32_t n = 0;
        ASSERT_EQ(unpack.c->pfnFlush(unpack.c, &p, &n), 0u);
        if (p != nullptr) video.Add(p, n);
      }
    }
  }
  std::vector<Frame> want_video, want_audio;
  for (const Bytes& f : frames) {
    // Expected frames split by the AUDIO flag, each in input order.
    Frame fr = ParseFrame(f.data(), static_cast<uint32_t>(f.size()));
    (fr.head.u16Flags & SDK_FRAME_FLAG_AUDIO ? want_audio : want_video).push_back(fr);
  }
  // The last frame is still open (no pack header came after it). At the end
  // of the stream two flushes in a row hand out all of it into a caller's buffer.
  const Frame last = want_video.back();
  want_video.pop_back();
  ASSERT_GE(video.frames.size(), want_video.size());
  // Only with a caller's buffer does the test flush twice and expect the open last frame whole;
  // with the converter's buffer it is left unchecked.
  if (caller_buffer) {
    for (int i = 0; i < 2; ++i) {
      uint8_t* p = nullptr;
      uint32_t n = 0;
      ASSERT_EQ(unpack.c->pfnFlush(unpack.c, &p, &n), 0u);
      if (p != nullptr) video.Add(p, n);
    }
    ASSERT_EQ(video.frames.size(), want_video.size() + 1);
    EXPECT_EQ(video.frames.back().data, last.data) << "the end of the stream";
    EXPECT_EQ(video.frames.back().head.u32Dts, last.head.u32Dts);
  }
  for (size_t i = 0; i < want_video.size(); ++i) {
    SCOPED_TRACE(i);
    const Frame& g = video.frames[i];
    EXPECT_EQ(g.data, want_video[i].data);
    EXPECT_EQ(g.head.u16Flags & SDK_FRAME_FLAG_TYPE_MASK, want_video[i].head.u16Flags & SDK_FRAME_FLAG_TYPE_MASK);
    EXPECT_TRUE(g.head.u16Flags & SDK_FRAME_FLAG_LAST);
    EXPECT_EQ(g.head.u8Codec, kCodecH264);
    // The unpacker numbers video frames itself from 1, so frame numbers are checked against
    // position in the output.
    EXPECT_EQ(g.head.u8Reserved, 1);
    EXPECT_EQ(g.head.u32Dts, want_video[i].head.u32Dts);
    EXPECT_EQ(g.head.u32FrameNo, i + 1);
  }
  ASSERT_EQ(audio.size(), want_audio.size());
  for (size_t i = 0; i < audio.size(); ++i) EXPECT_EQ(audio[i].data, want_audio[i].data);
}

std::vector<Bytes> MixedFrames() {
  std::vector<Bytes> f;
  f.push_back(VideoFrame(true, 1, 3000, Pattern(100, 40)));
  f.push_back(AudioFrame(0, 3100, Pattern(320, 41)));
  f.push_back(VideoFrame(false, 2, 6000, Pattern(3000, 42)));
  // 20,000 bytes is more than one piece, so this frame comes back in pieces; the single 1-byte
  // frame checks the smallest size.
  f.push_back(VideoFrame(false, 3, 9000, Pattern(20000, 43)));  // larger than a piece
  f.push_back(VideoFrame(true, 4, 12000, Pattern(9000, 44)));
  f.push_back(VideoFrame(false, 5, 15000, Pattern(1, 45)));
  f.push_back(VideoFrame(true, 6, 18000, Pattern(10, 46)));
  return f;
}

TEST(PktPsOverRtp, RoundTripWithTheCallersBuffer) { PsRoundTrip(MixedFrames(), true, false); }
TEST(PktPsOverRtp, RoundTripWithTheConvertersBuffer) { PsRoundTrip(MixedFrames(), false, false); }
TEST(PktPsOverRtp, RoundTripFlushingAfterEveryPacket) { PsRoundTrip(MixedFrames(), true, true); }

TEST(PktPsOverRtp, UnpackingRules) {
  // Packets of two frames: a key frame (pack, system, map, PES) and a P frame.
  Conv pack(DRV_KIND_FRAME, DRV_KIND_RTP_PS);
  // Sequence numbers 1, 2 and 3 hold because each frame fits one packet: 500, 400 and 300 bytes
  // plus headers stay under 1,420.
  Bytes key, p1, p2;
  ASSERT_EQ(pack.Run(VideoFrame(true, 1, 1000, Pattern(500, 50)), &key), 0u);   // seq 1
  ASSERT_EQ(pack.Run(VideoFrame(false, 2, 2000, Pattern(400, 51)), &p1), 0u);   // seq 2
  ASSERT_EQ(pack.Run(VideoFrame(false, 3, 3000, Pattern(300, 52)), &p2), 0u);   // seq 3
  // Rewrites the RTP sequence number at bytes 2-3 so a packet can be replayed or moved within the
  // sequence.
  auto reseq = [](Bytes b, uint16_t seq) {
    b[2] = static_cast<uint8_t>(seq >> 8);
    b[3] = static_cast<uint8_t>(seq);
    return b;
  };
  // Keeps a packet's 12-byte RTP header and puts a new payload behind it.
  auto with_payload = [](const Bytes& rtp, const Bytes& payload) {
    Bytes b(rtp.begin(), rtp.begin() + 12);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
  };
  // The pack header is the key frame packet's first 14 payload bytes; the stream map follows pack
  // (14) and system (18) headers and is 24 bytes long.
  const Bytes pack_hdr(key.begin() + 12, key.begin() + 26);
  const Bytes map_hdr(key.begin() + 12 + 14 + 18, key.begin() + 12 + 14 + 18 + 24);
  struct Case {
    const char* name;
    std::vector<Bytes> packets;
    uint32_t rc;      // of the last packet
    size_t frames;    // complete frames handed out by the last packet
  } cases[] = {
      {"key frame then P frame: the key frame comes out", {key, p1}, 0, 1},
      {"same pack header twice: one frame", {key, reseq(key, 2)}, 0, 0},
      {"sequence gap without a stream map", {key, reseq(p2, 3)}, 5, 0},
      {"lost from the start", {p1}, 5, 0},
      {"pack header followed by an unknown start code",
       {key, reseq(with_payload(p1, Cat({Bytes(pack_hdr.begin(), pack_hdr.end() - 4), Bytes{0x10, 0, 0, 0},
                                         Bytes{0, 0, 1, 0xB5, 1, 2}})), 2)},
       4, 0},
      {"pack header without a following start code",
       {key, reseq(with_payload(p1, Cat({Bytes(pack_hdr.begin() + 0, pack_hdr.end() - 4), Bytes{0x10, 0, 0, 0}, Bytes(20, 0xFF)})), 2)},
       7, 0},
      {"pack header cut short", {with_payload(key, Bytes(pack_hdr.begin(), pack_hdr.begin() + 10))}, 5, 0},
      {"stream map cut short",
       {with_payload(key, Cat({pack_hdr, Bytes(map_hdr.begin(), map_hdr.begin() + 12)}))}, 7, 0},
      {"video PES header cut short",
       {key, reseq(with_payload(p1, Cat({Bytes(p1.begin() + 12, p1.begin() + 26), Bytes{0, 0, 1, 0xE0, 0, 0, 0x84}})), 2)},
       5, 0},
      {"audio frame above 2,028 bytes",
       {key, reseq(with_payload(p1, Cat({Bytes{0, 0, 1, 0xC0, 0, 0, 0x84, 0, 0}, Pattern(2029, 53)})), 2)}, 3, 0},
      {"RTP header whose CSRCs run past the packet", {[&] { Bytes b = key; b[0] = 0x8F; b.resize(40); return b; }()},
       1, 0},
      {"RTP header extension longer than the packet", {[&] {
         // Extension bit 0x10 set, and bytes 14-15, the extension length in 32-bit words, set to
         // 0xFFFF, far past the packet; the case before sets 0x8F, 15 CSRCs or 60 bytes after the
         // header, in a 40-byte packet.
         Bytes b = key;
         b[0] = 0x90;
         b[14] = 0xFF;
         b[15] = 0xFF;
         return b;
       }()},
       1, 0},
  };
  // A fresh unpacker per case; only the last packet's result and output count. The expected codes:
  // 5 for a sequence gap or nothing to start from, 4 for a pack header followed by the unknown
  // start code 0xB5, 7 when what follows a pack header or a stream map is cut short, 3 for an
  // audio PES over 2,028 bytes, 1 for an RTP header running past the packet.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Conv unpack(DRV_KIND_RTP_PS, DRV_KIND_FRAME);
    uint32_t rc = 0;
    Bytes out;
    for (const Bytes& pkt : c.packets) rc = unpack.Run(pkt, &out);
    EXPECT_EQ(rc, c.rc);
    size_t complete = 0;
    if (rc == 0 && !out.empty()) {
      const Frame f = ParseFrame(out.data(), static_cast<uint32_t>(out.size()));
      complete = (f.head.u16Flags & SDK_FRAME_FLAG_LAST) ? 1 : 0;
    }
    EXPECT_EQ(complete, c.frames);
  }
}

// ---- converters ----

TEST(PktConvert, PairsAndArguments) {
  struct Case {
    uint32_t src, dst;
    uint32_t rc;
    bool convert, flush;
  } cases[] = {
      {0, 6, 0, true, true},  {1, 6, 0, true, true},  {2, 6, 0, true, true},  {2, 0, 0, true, false},
      {3, 6, 0, true, true},  {6, 0, 0, true, false}, {6, 3, 0, true, false}, {10, 6, 0, false, false},
      {6, 6, 0, false, false}, {11, 6, 1, false, false}, {6, 11, 1, false, false},
  };
  // Kind numbers are passed raw: some pairs get both functions, some only a conversion, two (10 to
  // 6, 6 to 6) neither, and 11 on either side is refused with 1 and no converter. Every function
  // given null input or null outputs returns 1, and UnInit of a converter returns 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.src) + "->" + std::to_string(c.dst));
    DRV_CONVERT_S* conv = nullptr;
    ASSERT_EQ(DRV_ConvertPktInit(&conv, c.src, c.dst), c.rc);
    if (c.rc != 0) {
      EXPECT_EQ(conv, nullptr);
      continue;
    }
    EXPECT_EQ(conv->pfnConvert != nullptr, c.convert);
    EXPECT_EQ(conv->pfnFlush != nullptr, c.flush);
    if (conv->pfnConvert) {
      uint8_t* p = nullptr;
      uint32_t n = 0;
      EXPECT_EQ(conv->pfnConvert(conv, nullptr, 10, &p, &n), 1u);
    }
    if (conv->pfnFlush) {
      EXPECT_EQ(conv->pfnFlush(conv, nullptr, nullptr), 1u);
    }
    EXPECT_EQ(DRV_ConvertPktUnInit(conv), 0u);
  }
  EXPECT_EQ(DRV_ConvertPktInit(nullptr, 2, 6), 1u);
  EXPECT_EQ(DRV_ConvertPktUnInit(nullptr), 1u);
}

TEST(PktConvert, RtpAudioFrames) {
  struct Case {
    uint8_t pt;
    size_t payload;
    uint32_t rc;
    uint8_t codec;
  } cases[] = {
      {8, 162, 0, 0}, {0, 162, 0, 1}, {9, 10, 0, 2}, {121, 10, 0, 121}, {3, 10, 0, 0},
      {8, 2, 0, 0},   {8, 1, 1, 0},   {8, 2028 - 12, 1, 0}, {8, 2027 - 12, 0, 0},
  };
  // Payload types 8, 0 and 9 give codecs 0, 1 and 2, 121 passes through and 3 gives 0. The first 2
  // payload bytes are dropped, so 1 byte is refused and 2 bytes make an empty frame. With the
  // 12-byte header, 2,028 - 12 makes a 2,028-byte packet, refused, while 2,027 bytes pass.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pt) + "/" + std::to_string(c.payload));
    Conv conv(DRV_KIND_RTP, DRV_KIND_FRAME);
    const Bytes payload = Pattern(c.payload, c.pt);
    Bytes out;
    ASSERT_EQ(conv.Run(Rtp(c.pt, 1, 0, false, payload), &out), c.rc);
    if (c.rc != 0) {
      EXPECT_TRUE(out.empty());
      continue;
    }
    const Frame f = ParseFrame(out.data(), static_cast<uint32_t>(out.size()));
    EXPECT_EQ(f.data, Bytes(payload.begin() + 2, payload.end()));
    EXPECT_EQ(f.head.u8Codec, c.codec);
    EXPECT_EQ(f.head.u16Flags, 0x93);
    // Stream time grows by 11 per data byte: 160 bytes give 1,760, and the next frame's DTS is
    // 880.
    EXPECT_EQ(conv.c->u32StreamTime, 11 * (c.payload - 2));
    // The next frame's times are the stream time halved.
    ASSERT_EQ(conv.Run(Rtp(c.pt, 2, 0, false, payload), &out), 0u);
    EXPECT_EQ(ParseFrame(out.data(), static_cast<uint32_t>(out.size())).head.u32Dts, 11 * (c.payload - 2) / 2);
  }
}

// H.264 over RTP built by hand: single NAL units and FU-A fragments.
struct H264Sender {
  // Sequence starts at 100 and the timestamp at 90,000 (90 kHz), which comes back as DTS 45,000.
  // Each NAL header is 0x60 | type, nal_ref_idc 3.
  uint16_t seq = 100;
  uint32_t ts = 90000;
  Bytes Single(uint8_t type, size_t len, bool marker, uint32_t seed = 0) {
    Bytes nal = Pattern(len, seed + type);
    nal[0] = static_cast<uint8_t>(0x60 | type);
    return Rtp(96, seq++, ts, marker, nal);
  }
  // One NAL unit cut into `parts` FU-A packets.
  std::vector<Bytes> Fua(uint8_t type, size_t len, size_t parts, bool marker_at_end, uint32_t seed = 0) {
    const Bytes body = Pattern(len, seed + type + 100);
    std::vector<Bytes> out;
    // Ceiling division: 3,000 bytes in 3 parts are 1,000 each, 5,000 in 4 are 1,250. The FU
    // indicator is 0x60 | 28 and the FU header carries S (0x80) on the first part, E (0x40) on the
    // last, and the unit's type.
    const size_t step = (len + parts - 1) / parts;
    for (size_t off = 0; off < len; off += step) {
      const size_t n = std::min(step, len - off);
      const bool start = off == 0, end = off + n == len;
      Bytes pl = {static_cast<uint8_t>(0x60 | 28),
                  static_cast<uint8_t>((start ? 0x80 : 0) | (end ? 0x40 : 0) | type)};
      pl.insert(pl.end(), body.begin() + off, body.begin() + off + n);
      out.push_back(Rtp(96, seq++, ts, end && marker_at_end, pl));
    }
    return out;
  }
  // 3,600 ticks at 90 kHz is one picture at 25 per second.
  void NextFrame() { ts += 3600; }
};

struct Outcome {
  uint32_t rc;
  std::vector<Frame> pieces;
};

// Runs every packet, keeping the last result and every piece handed out; a null buf means the
// converter's own buffer.
Outcome Feed(Conv& conv, const std::vector<Bytes>& pkts, Bytes* buf = nullptr) {
  Outcome o{0, {}};
  for (const Bytes& p : pkts) {
    Bytes out;
    o.rc = conv.Run(p, &out, buf ? buf->data() : nullptr, buf ? static_cast<uint32_t>(buf->size()) : 0);
    if (!out.empty()) o.pieces.push_back(ParseFrame(out.data(), static_cast<uint32_t>(out.size())));
  }
  return o;
}

TEST(PktConvert, H264WaitsForAKeyFrame) {
  struct Case {
    const char* name;
    std::function<std::vector<std::vector<Bytes>>(H264Sender&)> steps;  // each step's packets
    std::vector<uint32_t> rcs;                                            // last result of each step
    std::vector<size_t> frames;                                           // complete frames per step
  } cases[] = {
      {"P slice first is dropped, the SPS and IDR start the stream",
       [](H264Sender& s) {
         std::vector<std::vector<Bytes>> v;
         v.push_back({s.Single(1, 50, true)});
         s.NextFrame();
         v.push_back({s.Single(7, 10, false), s.Single(8, 4, false), s.Single(6, 8, false), s.Single(5, 300, true)});
         s.NextFrame();
         v.push_back({s.Single(1, 40, true)});
         return v;
       },
       {1, 0, 0},
       {0, 1, 1}},
      {"FU-A start of an IDR starts the stream",
       [](H264Sender& s) {
         std::vector<std::vector<Bytes>> v;
         v.push_back(s.Fua(1, 3000, 3, true));
         s.NextFrame();
         v.push_back(s.Fua(5, 3000, 3, true));
         return v;
       },
       {1, 0},
       {0, 1}},
      {"sequence jump inside a FU-A empties the frame until the next key NAL",
       [](H264Sender& s) {
         std::vector<std::vector<Bytes>> v;
         v.push_back({s.Single(5, 100, true)});
         s.NextFrame();
         auto p = s.Fua(1, 3000, 3, true);
         p.erase(p.begin() + 1);
         v.push_back(p);
         s.NextFrame();
         v.push_back({s.Single(1, 100, true)});
         s.NextFrame();
         v.push_back(s.Fua(5, 2000, 2, true));
         return v;
       },
       {0, 1, 1, 0},
       {1, 0, 0, 1}},
      {"STAP-A is refused and the converter lives on",
       [](H264Sender& s) {
         std::vector<std::vector<Bytes>> v;
         v.push_back({Rtp(96, s.seq++, s.ts, false, Bytes{0x78, 0, 2, 0x67, 1})});
         v.push_back({s.Single(5, 100, true)});
         return v;
       },
       {1, 0},
       {0, 1}},
  };
  // A fresh converter per case with a 100,000-byte buffer; each step's last result and count of
  // LAST pieces are checked. Before key NAL units (the SPS, PPS, SEI and IDR run, or an IDR's FU-A
  // start) packets give 1. A sequence gap inside a FU-A also gives 1 and puts the stream back to
  // waiting, so the next P slice fails too; STAP-A (type 24, 0x78) fails without harming later
  // packets.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Conv conv(DRV_KIND_RTP, DRV_KIND_FRAME);
    Bytes buf(100000);
    H264Sender s;
    const auto steps = c.steps(s);
    ASSERT_EQ(steps.size(), c.rcs.size());
    for (size_t i = 0; i < steps.size(); ++i) {
      const Outcome o = Feed(conv, steps[i], &buf);
      EXPECT_EQ(o.rc, c.rcs[i]) << "step " << i;
      size_t complete = 0;
      for (const Frame& f : o.pieces) complete += (f.head.u16Flags & kLast) ? 1 : 0;
      EXPECT_EQ(complete, c.frames[i]) << "step " << i;
    }
  }
}

TEST(PktConvert, H264FrameContents) {
  Conv conv(DRV_KIND_RTP, DRV_KIND_FRAME);
  Bytes buf(100000);
  H264Sender s;
  std::vector<Bytes> pkts = {s.Single(7, 10, false), s.Single(8, 4, false)};
  for (auto& p : s.Fua(5, 5000, 4, true)) pkts.push_back(p);
  const Outcome o = Feed(conv, pkts, &buf);
  ASSERT_EQ(o.pieces.size(), 1u);
  const Frame& f = o.pieces[0];
  // SPS, PPS and the IDR share one timestamp and make one key frame, number 1, with DTS 90,000 / 2
  // = 45,000.
  EXPECT_EQ(f.head.u16Flags, kFirst | kLast | kKey);
  EXPECT_EQ(f.head.u8Codec, kCodecH264);
  EXPECT_EQ(f.head.u32FrameNo, 1u);
  EXPECT_EQ(f.head.u32Dts, 45000u);
  // 00 00 01 before each unit; the FU-A unit's header rebuilt from indicator and FU header.
  H264Sender again;
  Bytes sps = again.Single(7, 10, false), pps = again.Single(8, 4, false);
  Bytes want = {0, 0, 1};
  want.insert(want.end(), sps.begin() + 12, sps.end());
  want.insert(want.end(), {0, 0, 1});
  want.insert(want.end(), pps.begin() + 12, pps.end());
  // The FU-A unit's header is rebuilt from the indicator's top bits 0x60 and the FU header's type
  // 5: 0x65.
  want.insert(want.end(), {0, 0, 1, 0x65});
  const Bytes body = Pattern(5000, 5 + 100);
  want.insert(want.end(), body.begin(), body.end());
  EXPECT_EQ(f.data, want);

  // With the converter's own buffer every packet is handed out as a piece.
  Conv small(DRV_KIND_RTP, DRV_KIND_FRAME);
  H264Sender s2;
  // With the converter's own buffer each of the four FU-A packets comes out as a piece; joined
  // they equal want without its first 20 bytes, the SPS (3 + 10) and PPS (3 + 4) not sent here.
  const Outcome o2 = Feed(small, s2.Fua(5, 5000, 4, true));
  ASSERT_EQ(o2.pieces.size(), 4u);
  Joiner j;
  for (const Frame& p : o2.pieces) {
    const Bytes raw = MakeFrame(p.head, p.data);
    j.Add(raw.data(), static_cast<uint32_t>(raw.size()));
  }
  ASSERT_EQ(j.frames.size(), 1u);
  EXPECT_EQ(j.frames[0].data, Bytes(want.begin() + 20, want.end()));
}

TEST(PktConvert, SenderWithoutMarkersLeavesMarkerTrustAfter20Frames) {
  Conv conv(DRV_KIND_RTP, DRV_KIND_FRAME);
  Bytes buf(100000);
  H264Sender s;
  size_t complete = 0;
  // Twenty frames of two FU-A packets and no marker: the test expects no frame to end and the
  // trust counter to reach 0. Then a P frame still gives nothing, the key frame comes out whole as
  // FIRST, LAST and key, and so does the next P frame, each ended by its NAL end alone.
  for (int i = 0; i < 20; ++i) {
    const Outcome o = Feed(conv, s.Fua(i == 0 ? 5 : 1, 2000, 2, false), &buf);
    for (const Frame& f : o.pieces) complete += (f.head.u16Flags & kLast) ? 1 : 0;
    s.NextFrame();
  }
  EXPECT_EQ(complete, 0u) << "NAL ends without a marker do not end frames while the marker is trusted";
  EXPECT_EQ(conv.c->u32MarkerTrust, 0u);
  // Now every NAL end ends a frame, once a key NAL came.
  Outcome o = Feed(conv, s.Fua(1, 2000, 2, false), &buf);
  EXPECT_TRUE(o.pieces.empty());
  s.NextFrame();
  o = Feed(conv, s.Fua(5, 2000, 2, false), &buf);
  ASSERT_EQ(o.pieces.size(), 1u);
  EXPECT_EQ(o.pieces[0].head.u16Flags, kFirst | kLast | kKey);
  s.NextFrame();
  o = Feed(conv, s.Fua(1, 2000, 2, false), &buf);
  ASSERT_EQ(o.pieces.size(), 1u);
  EXPECT_EQ(o.pieces[0].head.u16Flags, kFirst | kLast | kOther);
}

TEST(PktConvert, BufferBoundsAndFlush) {
  Conv conv(DRV_KIND_RTP, DRV_KIND_FRAME);
  Bytes buf(20000);
  H264Sender s;
  // A frame larger than the caller's buffer: pieces are handed out before it fills.
  std::vector<Bytes> pkts = s.Fua(5, 30000, 30, true);
  // 30,000 bytes in 30 FU-A packets through a 20,000-byte buffer: pieces are handed out before the
  // buffer fills, and joined they hold the start code and rebuilt NAL header plus the data, 4 +
  // 30,000 bytes, the last with LAST.
  Outcome o = Feed(conv, pkts, &buf);
  EXPECT_EQ(o.rc, 0u);
  Joiner j;
  for (const Frame& p : o.pieces) {
    const Bytes raw = MakeFrame(p.head, p.data);
    j.Add(raw.data(), static_cast<uint32_t>(raw.size()));
  }
  ASSERT_EQ(j.frames.size(), 1u);
  EXPECT_EQ(j.frames[0].data.size(), 4 + 30000u);
  EXPECT_TRUE(j.frames[0].head.u16Flags & kLast);
  // Flush hands out what is pending in the caller's buffer.
  s.NextFrame();
  auto part = s.Fua(1, 3000, 3, true);
  // Two of three fragments: 2,000 bytes wait in the buffer until the flush hands them out behind
  // the 4-byte prefix.
  part.pop_back();
  o = Feed(conv, part, &buf);
  EXPECT_TRUE(o.pieces.empty());
  uint8_t* p = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(conv.c->pfnFlush(conv.c, &p, &n), 0u);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(ParseFrame(p, n).data.size(), 4 + 2000u);
  // A frame started in one caller's buffer does not continue in another: the
  // bytes already taken are not there, so the stream waits for a key frame.
  s.NextFrame();
  auto moved = s.Fua(1, 3000, 3, true);
  Bytes other(20000);
  o = Feed(conv, {moved[0]}, &buf);
  EXPECT_TRUE(o.pieces.empty());
  // The rest of a frame started in buf arrives with another buffer: 1 and nothing out, and only
  // the next key NAL starts a frame again, 3 start code bytes plus the 100-byte unit.
  o = Feed(conv, {moved[1], moved[2]}, &other);
  EXPECT_EQ(o.rc, 1u);
  EXPECT_TRUE(o.pieces.empty());
  s.NextFrame();
  o = Feed(conv, {s.Single(5, 100, true)}, &other);
  ASSERT_EQ(o.pieces.size(), 1u);
  EXPECT_EQ(o.pieces[0].data.size(), 3 + 100u);
  // A packet that cannot fit the buffer any more empties the frame and returns 1.
  Bytes huge = Rtp(96, s.seq++, s.ts, true, Pattern(19990, 3));
  // NAL type 1 on a 19,990-byte payload offered the 20,000-byte buffer: the test expects 1 and the
  // frame emptied.
  huge[12] = 0x61;
  Bytes out;
  EXPECT_EQ(conv.Run(huge, &out, buf.data(), static_cast<uint32_t>(buf.size())), 1u);
}

// ---- fuzz: the readers never read or write out of bounds and always answer with a code ----

template <class Fn>
void Mutate(const std::vector<Bytes>& seeds, int rounds, uint32_t seed, Fn&& feed) {
  // Deterministic for a given seed: each round copies a random seed input and applies 1 to 8
  // edits, namely a random byte, one flipped bit, truncation to a random length (possibly empty,
  // which ends the edits), or a byte set to 0x00 or 0xFF.
  std::mt19937 rng(seed);
  for (int r = 0; r < rounds; ++r) {
    Bytes b = seeds[rng() % seeds.size()];
    const int edits = 1 + rng() % 8;
    for (int e = 0; e < edits && !b.empty(); ++e) {
      switch (rng() % 4) {
        case 0: b[rng() % b.size()] = static_cast<uint8_t>(rng()); break;
        case 1: b[rng() % b.size()] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
        case 2: b.resize(rng() % (b.size() + 1)); break;
        case 3: b[rng() % b.size()] = (rng() & 1) ? 0xFF : 0x00; break;
      }
    }
    feed(b);
  }
}

TEST(PktFuzz, ReadersSurviveMutatedInput) {
  // Seeds: our own muxer's TS, PS packets and hand-made RTP H.264.
  std::vector<Bytes> ts_seeds, ps_seeds, rtp_seeds;
  {
    MuxPtr mux(3, 2);
    for (const Bytes& f : {VideoFrame(true, 1, 0, Pattern(1000, 60)), AudioFrame(0, 0, Pattern(400, 61)),
                           VideoFrame(false, 2, 0, Pattern(300, 62))}) {
      Bytes ts;
      mux.Mux(f, &ts);
      ts_seeds.push_back(ts);
    }
    Conv pack(DRV_KIND_FRAME, DRV_KIND_RTP_PS);
    for (const Bytes& f : MixedFrames()) {
      Bytes out;
      pack.Run(f, &out);
      for (const Bytes& p : SplitPsPackets(out.data(), static_cast<uint32_t>(out.size()))) ps_seeds.push_back(p);
    }
    H264Sender s;
    rtp_seeds.push_back(s.Single(7, 10, false));
    rtp_seeds.push_back(s.Single(5, 500, true));
    for (auto& p : s.Fua(5, 3000, 3, true)) rtp_seeds.push_back(p);
    rtp_seeds.push_back(Rtp(8, 1, 0, false, Pattern(162, 1)));
  }
  Bytes buf(70000);
  // On an error no output pointer may come back; on success either nothing or a frame whose
  // 20-byte header's u16Len accounts for exactly the bytes returned.
  auto check_out = [](uint32_t rc, uint8_t* p, uint32_t n) {
    if (rc != 0) {
      ASSERT_EQ(p, nullptr) << "no result with an error";
      return;
    }
    if (p == nullptr) return;
    ASSERT_GE(n, SDK_FRAME_HEAD_LEN);
    SDK_FRAME_HEAD_S h;
    memcpy(&h, p, SDK_FRAME_HEAD_LEN);
    ASSERT_EQ(h.u16Len + SDK_FRAME_HEAD_LEN, n);
  };
  for (bool own : {true, false}) {
    DemuxPtr demux;
    // One demuxer takes all 3,000 mutated inputs in turn, so its state runs on across bad input,
    // first with the caller's buffer and then with its own.
    Mutate(ts_seeds, 3000, 1, [&](const Bytes& b) {
      uint8_t* p = own ? buf.data() : nullptr;
      uint32_t n = own ? static_cast<uint32_t>(buf.size()) : 0;
      const uint32_t rc = TS_DemuxPackets(demux.d, b.data(), static_cast<uint32_t>(b.size()), &p, &n);
      check_out(rc, p, n);
    });
    for (uint32_t src : {DRV_KIND_RTP_PS, DRV_KIND_RTP, DRV_KIND_TS_RTP}) {
      Conv conv(src, DRV_KIND_FRAME);
      // PS-over-RTP gets the PS packet seeds; the other two sources share the RTP seeds, each run
      // seeded by its kind number.
      const auto& seeds = src == DRV_KIND_RTP_PS ? ps_seeds : rtp_seeds;
      Mutate(seeds, 3000, src, [&](const Bytes& b) {
        uint8_t* p = own ? buf.data() : nullptr;
        uint32_t n = own ? static_cast<uint32_t>(buf.size()) : 0;
        uint32_t rc = conv.c->pfnConvert(conv.c, b.data(), static_cast<uint32_t>(b.size()), &p, &n);
        check_out(rc, p, n);
        // A flush follows every input, asked with a null pointer and the length left from the
        // conversion.
        p = nullptr;
        rc = conv.c->pfnFlush(conv.c, &p, &n);
        check_out(rc, p, n);
      });
    }
  }
  // Mutated frames into the muxer and the PS packer: refused or packed, never past a buffer.
  std::vector<Bytes> frame_seeds = MixedFrames();
  MuxPtr mux(3, 2);
  Conv pack(DRV_KIND_FRAME, DRV_KIND_RTP_PS);
  // Results are ignored: the run only exercises the muxer and the packer on mutated frames for the
  // sanitizers to watch.
  Mutate(frame_seeds, 2000, 7, [&](const Bytes& b) {
    Bytes out;
    mux.Mux(b, &out);
    pack.Run(b, &out);
  });
}

}  // namespace
}  // namespace pelora::devsdk::pkt::test
