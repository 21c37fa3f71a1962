/*
 * Packs SDK frames into 188-byte transport packets. TS_MuxFrame reads the header and routes audio,
 * video and private-codec frames to their own muxer, and each writes into a fixed array inside
 * TS_MUX_S that the returned pointer refers to. PAT and PMT are built once at creation from the
 * chosen profiles and are re-emitted with fresh continuity counters before each key frame, or
 * every 25 audio frames when there is no video. Video pieces must follow a key frame with frame
 * and piece numbers running on. A break clears synced and refuses video and private data until the
 * next key frame. A piece that does not fill its last packet leaves the tail in a carry, which the
 * next piece of the frame emits first.
 */
#include "devsdk/src/pkt/ts_mux.h"

#include <string.h>

#include <new>

#include "common/clock.h"

namespace pkt = pelora::devsdk::pkt;

namespace {

constexpr size_t kTs = 188;
// 9 fixed PES bytes plus 5 each for the PTS and the DTS.
constexpr size_t kPesHeader = 19;
constexpr size_t kBody = 182;  // data bytes of a packet whose adaptation field is only its flags
constexpr uint16_t kPrivatePid = 0x0A4;
constexpr uint8_t kPrivateStreamType = 0xA4;
constexpr uint32_t kVideoOut = 400 * kTs;  // 75,200
constexpr uint32_t kSmallOut = 10240;
// The PCR base is 33 bits wide.
constexpr uint64_t kMask33 = (1ull << 33) - 1;

// EmitPacket and EmitPsi advance fill by 188 without looking at cap. The audio and private paths
// compare their packet count with the array size before emitting.
struct Out {
  uint8_t* buf;
  uint32_t cap;
  uint32_t fill;
};

// Fewer than 182 leftover bytes of a piece. Only the next piece of the same frame emits them, and
// a first piece clears them.
struct Carry {
  uint8_t data[184];
  uint32_t fill;
};

// pcr_base, pts and dts are in 90 kHz units; pcr_ext is the 27 MHz remainder.
struct Clock90k {
  uint64_t pcr_base;
  uint16_t pcr_ext;
  uint64_t pts, dts;
};

}  // namespace

// own_times selects header timestamps over the wall clock. The cc_ fields are the 4-bit continuity
// counters per PID, and expected_piece and frame_no follow the video frame in progress.
struct TS_MUX_S {
  uint32_t video_profile = 0, audio_profile = 0;
  bool synced = false;
  bool own_times = true;
  uint8_t cc_pat = 0, cc_pmt = 0, cc_video = 0, cc_audio = 0, cc_private = 0;
  uint32_t pat_crc = 0, pmt_crc = 0;
  uint8_t pat[kTs];
  uint8_t pmt[kTs];
  uint8_t cur_codec = 0, cur_type = 0;
  uint16_t expected_piece = 0;
  uint32_t frame_no = 0;
  uint32_t audio_frames = 0;
  Carry video_carry{}, private_carry{};
  uint8_t video_out[kVideoOut];
  uint8_t audio_out[kSmallOut];
  uint8_t private_out[kSmallOut];
};

namespace {

// How one elementary stream's packets look (video or private data).
struct Stream {
  uint16_t pid;
  uint8_t* cc;
  Carry* carry;
  uint8_t stream_id;
  uint8_t first_flags, other_flags;
  int private_byte;     // transport private data byte of the first packet, or -1
  uint8_t prefix[3];    // bytes before the data in the first packet
  size_t prefix_len;
};

// The 33-bit base is spread over four bytes and one bit, then six reserved ones, then the 9-bit
// extension. Base 1 with extension 0 gives 00 00 00 00 FE 00.
void PutPcr(uint8_t* q, uint64_t base, uint16_t ext) {
  q[0] = static_cast<uint8_t>(base >> 25);
  q[1] = static_cast<uint8_t>(base >> 17);
  q[2] = static_cast<uint8_t>(base >> 9);
  q[3] = static_cast<uint8_t>(base >> 1);
  q[4] = static_cast<uint8_t>(((base & 1) << 7) | 0x7E | ((ext >> 8) & 1));
  q[5] = static_cast<uint8_t>(ext);
}

// Both PTS and DTS are always written (0xC0, 10 header bytes). A pes_len of 0 leaves the length
// unbounded, as the video paths pass it.
void PutPes(uint8_t* q, uint8_t stream_id, uint16_t pes_len, uint64_t pts, uint64_t dts) {
  q[0] = 0;
  q[1] = 0;
  q[2] = 1;
  q[3] = stream_id;
  q[4] = static_cast<uint8_t>(pes_len >> 8);
  q[5] = static_cast<uint8_t>(pes_len);
  q[6] = 0x80;
  q[7] = 0xC0;
  q[8] = 10;
  pkt::PutTimestamp(q + 9, 0x3, pts);
  pkt::PutTimestamp(q + 14, 0x1, dts);
}

// One media packet: header, adaptation field (flags, optional PCR, optional
// private byte, stuffing to fill the packet), optional PES header, then the
// bytes of up to two segments. The caller makes sure they fit.
struct PacketSpec {
  uint16_t pid;
  uint8_t* cc;
  bool start = false;
  bool priority = false;
  uint8_t af_flags = 0;
  const Clock90k* clock = nullptr;  // PCR when set
  int private_byte = -1;
  const uint8_t* pes = nullptr;
  const uint8_t* a = nullptr;
  size_t alen = 0;
  const uint8_t* b = nullptr;
  size_t blen = 0;
};

// Every packet has an adaptation field (control bits 0x30), which absorbs the slack: af_len = 183
// - payload. A full 182-byte payload gives af_len 1, the flags byte alone. The continuity counter
// advances once per packet.
void EmitPacket(Out* out, const PacketSpec& s) {
  uint8_t* q = out->buf + out->fill;
  out->fill += kTs;
  q[0] = 0x47;
  q[1] = static_cast<uint8_t>((s.start ? 0x40 : 0) | (s.priority ? 0x20 : 0) | ((s.pid >> 8) & 0x1F));
  q[2] = static_cast<uint8_t>(s.pid);
  q[3] = static_cast<uint8_t>(0x30 | (*s.cc & 0x0F));
  *s.cc = (*s.cc + 1) & 0x0F;
  size_t af_body = 1 + (s.clock ? 6 : 0) + (s.private_byte >= 0 ? 2 : 0);
  const size_t payload = (s.pes ? kPesHeader : 0) + s.alen + s.blen;
  const size_t af_len = kTs - 5 - payload;  // >= af_body by the caller's arithmetic
  q[4] = static_cast<uint8_t>(af_len);
  q[5] = static_cast<uint8_t>(s.af_flags | (s.private_byte >= 0 ? 0x02 : 0));
  size_t off = 6;
  if (s.clock) {
    PutPcr(q + off, s.clock->pcr_base, s.clock->pcr_ext);
    off += 6;
  }
  if (s.private_byte >= 0) {
    q[off++] = 1;
    q[off++] = static_cast<uint8_t>(s.private_byte);
  }
  // Stuffing fills the field after the flags, the PCR and the private bytes, so the PES header and
  // data end exactly at byte 188.
  memset(q + off, 0xFF, af_len - af_body);
  off = 5 + af_len;
  if (s.pes) {
    memcpy(q + off, s.pes, kPesHeader);
    off += kPesHeader;
  }
  if (s.alen) memcpy(q + off, s.a, s.alen);
  off += s.alen;
  if (s.blen) memcpy(q + off, s.b, s.blen);
}

// The prebuilt tables are copied and only byte 3 is rewritten, so their CRCs stay valid while the
// counters advance.
void EmitPsi(TS_MUX_S* m, Out* out) {
  memcpy(out->buf + out->fill, m->pat, kTs);
  out->buf[out->fill + 3] = static_cast<uint8_t>(0x10 | m->cc_pat);
  m->cc_pat = (m->cc_pat + 1) & 0x0F;
  out->fill += kTs;
  memcpy(out->buf + out->fill, m->pmt, kTs);
  out->buf[out->fill + 3] = static_cast<uint8_t>(0x10 | m->cc_pmt);
  m->cc_pmt = (m->cc_pmt + 1) & 0x0F;
  out->fill += kTs;
}

void BuildPsi(TS_MUX_S* m) {
  const pkt::CodecProfile& v = pkt::kProfiles[m->video_profile];
  const pkt::CodecProfile& a = pkt::kProfiles[m->audio_profile];
  // With video present, the PMT PID and the PCR come from the video profile; otherwise they come
  // from the audio profile.
  const uint16_t pmt_pid = m->video_profile ? v.pmt_pid : a.pmt_pid;
  const uint16_t pcr_pid = m->video_profile ? v.video_pid : a.audio_pid;

  uint8_t* p = m->pat;
  memset(p, 0xFF, kTs);
  const uint8_t pat[] = {0x47, 0x40, 0x00, 0x10, 0x00, 0x00, 0xB0, 13, 0x00, 0x01, 0xC1, 0x00, 0x00,
                         0x00, 0x01, static_cast<uint8_t>(0xE0 | (pmt_pid >> 8)), static_cast<uint8_t>(pmt_pid)};
  memcpy(p, pat, sizeof(pat));
  // The CRC covers the section from its table id and is appended big-endian.
  m->pat_crc = pkt::Crc32Mpeg(p + 5, sizeof(pat) - 5);
  size_t off = sizeof(pat);
  for (int i = 3; i >= 0; --i) p[off++] = static_cast<uint8_t>(m->pat_crc >> (8 * i));

  p = m->pmt;
  memset(p, 0xFF, kTs);
  off = 0;
  p[off++] = 0x47;
  p[off++] = static_cast<uint8_t>(0x40 | (pmt_pid >> 8));
  p[off++] = static_cast<uint8_t>(pmt_pid);
  p[off++] = 0x10;
  p[off++] = 0x00;  // pointer field
  const size_t section = off;
  const size_t entries = (m->video_profile ? 2 : 0) + (m->audio_profile ? 1 : 0);
  // This counts the 9 bytes after the length field, 5 per entry and the CRC. Video and audio give
  // 3 entries and 28.
  const size_t section_length = 9 + 5 * entries + 4;
  const uint8_t head[] = {0x02,
                          static_cast<uint8_t>(0xB0 | (section_length >> 8)),
                          static_cast<uint8_t>(section_length),
                          0x00, 0x01, 0xC1, 0x00, 0x00,
                          static_cast<uint8_t>(0xE0 | (pcr_pid >> 8)),
                          static_cast<uint8_t>(pcr_pid),
                          0xF0, 0x00};
  memcpy(p + off, head, sizeof(head));
  off += sizeof(head);
  auto entry = [&](uint8_t type, uint16_t pid) {
    p[off++] = type;
    p[off++] = static_cast<uint8_t>(0xE0 | (pid >> 8));
    p[off++] = static_cast<uint8_t>(pid);
    p[off++] = 0xF0;
    p[off++] = 0x00;
  };
  if (m->video_profile) entry(v.video_stream_type, v.video_pid);
  if (m->audio_profile) entry(a.audio_stream_type, a.audio_pid);
  // The private stream is announced only with video, after any audio entry.
  if (m->video_profile) entry(kPrivateStreamType, kPrivatePid);
  m->pmt_crc = pkt::Crc32Mpeg(p + section, off - section);
  for (int i = 3; i >= 0; --i) p[off++] = static_cast<uint8_t>(m->pmt_crc >> (8 * i));
}

Clock90k TimesOf(const TS_MUX_S* m, const SDK_FRAME_HEAD_S& h) {
  Clock90k c{};
  // With own_times, the DTS doubles as the PCR base. Otherwise all three are the wall time in 90
  // kHz units wrapped to 33 bits. At 1,234 ms the base is 90,000 + 21,060 = 111,060, and the
  // extension is (234,000 × 27) % 300 = 0.
  if (m->own_times) {
    c.pcr_base = pkt::HeadTime90k(h.u32Dts);
    c.pts = pkt::HeadTime90k(h.u32Pts);
    c.dts = c.pcr_base;
  } else {
    const int64_t ms = pelora::clock().wall_ms();
    const uint64_t sec = static_cast<uint64_t>(ms / 1000);
    const uint64_t usec = static_cast<uint64_t>(ms % 1000) * 1000;
    c.pcr_base = (sec * 90000 + usec * 9 / 100) & kMask33;
    c.pcr_ext = static_cast<uint16_t>((usec * 27) % 300);
    c.pts = c.dts = c.pcr_base;
  }
  return c;
}

// Full packets of 182 data bytes, then the remainder: a stuffed packet with
// the priority bit when the piece is the frame's last, else the carry. With
// no remainder the last full packet carries the bit.
void EmitRest(Out* out, const Stream& st, bool key, bool last_piece, const uint8_t* d, size_t n) {
  const uint8_t flags = key ? st.other_flags : 0x00;
  while (n >= kBody) {
    PacketSpec s{st.pid, st.cc};
    s.af_flags = flags;
    s.a = d;
    s.alen = kBody;
    // n == kBody exactly means this is the final packet.
    s.priority = last_piece && n == kBody;
    EmitPacket(out, s);
    d += kBody;
    n -= kBody;
  }
  if (n == 0) return;
  if (last_piece) {
    PacketSpec s{st.pid, st.cc};
    s.af_flags = flags;
    s.priority = true;
    s.a = d;
    s.alen = n;
    EmitPacket(out, s);
  } else {
    // The tail is shorter than 182 bytes, so the next piece's first packet can add its own bytes
    // to it.
    memcpy(st.carry->data, d, n);
    st.carry->fill = static_cast<uint32_t>(n);
  }
}

// A piece that starts a frame: its first packet carries PCR and PES header.
void EmitStart(TS_MUX_S* m, Out* out, const Stream& st, const SDK_FRAME_HEAD_S& h, const uint8_t* d) {
  const bool key = pkt::IsKey(h);
  const bool last_piece = (h.u16Flags & SDK_FRAME_FLAG_LAST) != 0;
  const Clock90k c = TimesOf(m, h);
  uint8_t pes[kPesHeader];
  PutPes(pes, st.stream_id, 0, c.pts, c.dts);
  // For video this is 155 bytes with a private byte and 157 without. The private stream, with its
  // 3-byte prefix, gets 154.
  const size_t room = kTs - 4 - 1 - (1 + 6 + (st.private_byte >= 0 ? 2 : 0)) - kPesHeader - st.prefix_len;
  const size_t n = h.u16Len;
  const size_t first = n < room ? n : room;
  PacketSpec s{st.pid, st.cc};
  s.start = true;
  // Non-key frames clear bits 0x40 and 0x20 (random access and stream priority) in the first
  // packet's flags.
  s.af_flags = key ? st.first_flags : static_cast<uint8_t>(st.first_flags & ~0x60);
  s.clock = &c;
  s.private_byte = st.private_byte;
  s.pes = pes;
  s.a = st.prefix;
  s.alen = st.prefix_len;
  s.b = d;
  s.blen = first;
  // A short piece is done in this packet; it ends the frame only when it is the last piece.
  s.priority = last_piece && n <= room;
  EmitPacket(out, s);
  // The rest of the piece continues in packets without a PES header.
  if (n > room) EmitRest(out, st, key, last_piece, d + first, n - first);
}

// A piece that continues a frame: the carried bytes go first.
void EmitNext(Out* out, const Stream& st, bool key, const SDK_FRAME_HEAD_S& h, const uint8_t* d) {
  const bool last_piece = (h.u16Flags & SDK_FRAME_FLAG_LAST) != 0;
  size_t n = h.u16Len;
  Carry* carry = st.carry;
  if (carry->fill > 0) {
    // take tops the carry up to 182 bytes, or takes the whole piece when carry plus piece is
    // shorter. A carry of 100 with 50 new bytes gives take 50; with 500 new bytes, take 82 and 418
    // left over.
    const size_t take = carry->fill + n < kBody ? n : kBody - carry->fill;
    PacketSpec s{st.pid, st.cc};
    s.af_flags = key ? st.other_flags : 0x00;
    s.a = carry->data;
    s.alen = carry->fill;
    s.b = d;
    s.blen = take;
    // Set only when this packet ends the piece and the piece ends the frame. A short non-last
    // piece is still emitted here, in a stuffed packet, rather than kept in the carry.
    s.priority = last_piece && take == n;
    carry->fill = 0;
    EmitPacket(out, s);
    d += take;
    n -= take;
    if (n == 0) return;
  }
  EmitRest(out, st, key, last_piece, d, n);
}

Stream VideoStream(TS_MUX_S* m, const SDK_FRAME_HEAD_S& h) {
  // Stream id 0xE0; the private byte is derived from the header's user flags.
  Stream st{pkt::kProfiles[m->video_profile].video_pid, &m->cc_video, &m->video_carry, 0xE0, 0x72, 0x20,
            pkt::UserByte(h.u16Flags), {0, 0, 0}, 0};
  return st;
}

Stream PrivateStream(TS_MUX_S* m, const SDK_FRAME_HEAD_S& h) {
  // Stream id 0xFC. The first packet of each private frame starts with the codec's offset from
  // SDK_CODEC_PRIVATE_BASE and two zero bytes.
  Stream st{kPrivatePid, &m->cc_private, &m->private_carry, 0xFC, 0x10, 0x00, -1,
            {static_cast<uint8_t>(h.u8Codec - SDK_CODEC_PRIVATE_BASE), 0, 0}, 3};
  return st;
}

size_t PacketsFor(size_t n, size_t first_room) {
  // Ceiling division after the first packet: n = 500 with first_room 157 gives 1 + ceil(343/182) =
  // 3.
  if (n <= first_room) return 1;
  return 1 + (n - first_room + kBody - 1) / kBody;
}

uint32_t MuxAudio(TS_MUX_S* m, const SDK_FRAME_HEAD_S& h, const uint8_t* d, uint8_t** out_p, uint32_t* out_len) {
  if (m->audio_profile == 0) return SDK_PKT_ERR_ARG;
  const size_t room = kTs - 4 - 1 - 7 - kPesHeader;  // 157
  const size_t n = h.u16Len;
  // PSI goes only into audio-only streams, on frames 0, 25, 50, and so on.
  const bool psi = m->video_profile == 0 && m->audio_frames % 25 == 0;
  // kSmallOut holds 54 packets, so up to 157 + 53 × 182 = 9,803 bytes fit, or 9,439 with PSI. A
  // 1,500-byte frame takes 9 packets.
  if ((PacketsFor(n, room) + (psi ? 2 : 0)) * kTs > kSmallOut) return SDK_PKT_ERR_SIZE;
  Out out{m->audio_out, kSmallOut, 0};
  if (psi) EmitPsi(m, &out);
  if (m->video_profile == 0) m->audio_frames++;
  const Clock90k c = TimesOf(m, h);
  uint8_t pes[kPesHeader];
  // The length counts 3 flag bytes, 10 timestamp bytes and the data. PTS and DTS here come from
  // the header even when the PCR uses the wall clock.
  PutPes(pes, 0xC0, static_cast<uint16_t>(13 + n), pkt::HeadTime90k(h.u32Pts), pkt::HeadTime90k(h.u32Dts));
  const uint16_t pid = pkt::kProfiles[m->audio_profile].audio_pid;
  const size_t first = n < room ? n : room;
  PacketSpec s{pid, &m->cc_audio};
  s.start = true;
  s.af_flags = 0x30;
  s.clock = &c;
  s.pes = pes;
  s.a = d;
  s.alen = first;
  // The priority bit marks the packet that ends the frame. Later packets have no adaptation flags.
  s.priority = n <= room;
  EmitPacket(&out, s);
  size_t left = n - first;
  d += first;
  while (left > 0) {
    const size_t take = left < kBody ? left : kBody;
    PacketSpec t{pid, &m->cc_audio};
    t.a = d;
    t.alen = take;
    t.priority = take == left;
    EmitPacket(&out, t);
    d += take;
    left -= take;
  }
  *out_p = out.buf;
  *out_len = out.fill;
  return SDK_PKT_OK;
}

uint32_t MuxPrivate(TS_MUX_S* m, const SDK_FRAME_HEAD_S& h, const uint8_t* d, uint8_t** out_p, uint32_t* out_len) {
  // Private data needs a video profile and a synced video stream. Its pieces are not checked
  // against frame or piece numbers.
  if (m->video_profile == 0) return SDK_PKT_ERR_ARG;
  if (!m->synced) return SDK_PKT_ERR_TS_BROKEN;
  const bool first_piece = (h.u16Flags & SDK_FRAME_FLAG_FIRST) != 0;
  const size_t n = h.u16Len;
  // A first piece has 154 bytes of room. A continuation piece needs carry plus data in 182-byte
  // packets.
  const size_t packets = first_piece ? PacketsFor(n, kTs - 4 - 1 - 7 - kPesHeader - 3)
                                     : (m->private_carry.fill + n + kBody - 1) / kBody;
  if (packets * kTs > kSmallOut) return SDK_PKT_ERR_SIZE;
  Out out{m->private_out, kSmallOut, 0};
  const Stream st = PrivateStream(m, h);
  if (first_piece) {
    m->private_carry.fill = 0;
    EmitStart(m, &out, st, h, d);
  } else {
    EmitNext(&out, st, pkt::IsKey(h), h, d);
  }
  *out_p = out.buf;
  *out_len = out.fill;
  return SDK_PKT_OK;
}

uint32_t MuxVideo(TS_MUX_S* m, const SDK_FRAME_HEAD_S& h, const uint8_t* d, uint8_t** out_p, uint32_t* out_len) {
  if (m->video_profile == 0) return SDK_PKT_ERR_ARG;
  const bool first_piece = (h.u16Flags & SDK_FRAME_FLAG_FIRST) != 0;
  const uint8_t type = static_cast<uint8_t>(pkt::FrameType(h));
  if (first_piece) {
    m->video_carry.fill = 0;
    if (type == SDK_FRAME_TYPE_KEY) {
      m->cur_codec = h.u8Codec;
      m->frame_no = h.u32FrameNo;
      m->synced = true;
      // own_times is chosen again at every key frame from its codec number.
      m->own_times = h.u8Codec > 7;
    } else {
      if (!m->synced) return SDK_PKT_ERR_TS_BROKEN;
      m->frame_no++;
      // A non-key frame must have the same codec and the very next frame number: after key frame
      // 10, frame 11 is accepted, while 13 right after it breaks sync.
      if (h.u8Codec != m->cur_codec || h.u32FrameNo != m->frame_no) {
        m->synced = false;
        return SDK_PKT_ERR_TS_BROKEN;
      }
    }
    m->cur_type = type;
    // Continuation pieces must number on from the first piece's own number, one per accepted
    // piece.
    m->expected_piece = h.u16PieceNo;
  } else {
    if (!m->synced) return SDK_PKT_ERR_TS_BROKEN;
    if (h.u8Codec != m->cur_codec || type != m->cur_type || h.u16PieceNo != m->expected_piece ||
        h.u32FrameNo != m->frame_no) {
      m->synced = false;
      return SDK_PKT_ERR_TS_BROKEN;
    }
  }
  // A first piece of 65,535 bytes needs 1 + 360 = 361 packets, plus 2 for PSI, which stays within
  // the 400 packets of video_out.
  Out out{m->video_out, kVideoOut, 0};
  const Stream st = VideoStream(m, h);
  if (first_piece) {
    if (type == SDK_FRAME_TYPE_KEY) EmitPsi(m, &out);
    EmitStart(m, &out, st, h, d);
  } else {
    EmitNext(&out, st, type == SDK_FRAME_TYPE_KEY, h, d);
  }
  m->expected_piece++;
  *out_p = out.buf;
  *out_len = out.fill;
  return SDK_PKT_OK;
}

}  // namespace

extern "C" {

uint32_t TS_MuxCreate(uint32_t u32VideoProfile, uint32_t u32AudioProfile, TS_MUX_S** ppMux) {
  // Either profile may be 0, meaning absent, but not both. Non-zero values index kProfiles up to
  // kProfileCount.
  if (ppMux == nullptr || u32VideoProfile > pkt::kProfileCount || u32AudioProfile > pkt::kProfileCount ||
      (u32VideoProfile == 0 && u32AudioProfile == 0)) {
    return SDK_PKT_ERR_ARG;
  }
  auto* m = new (std::nothrow) TS_MUX_S;
  if (m == nullptr) return SDK_PKT_ERR_SIZE;
  m->video_profile = u32VideoProfile;
  m->audio_profile = u32AudioProfile;
  BuildPsi(m);
  *ppMux = m;
  return SDK_PKT_OK;
}

void TS_MuxDestroy(TS_MUX_S* pMux) { delete pMux; }

uint32_t TS_MuxFrame(TS_MUX_S* m, const uint8_t* pFrame, uint32_t u32Len, uint8_t** ppOut, uint32_t* pu32OutLen) {
  if (m == nullptr || pFrame == nullptr || ppOut == nullptr || pu32OutLen == nullptr) return SDK_PKT_ERR_ARG;
  *ppOut = nullptr;
  *pu32OutLen = 0;
  if (u32Len < SDK_FRAME_HEAD_LEN) return SDK_PKT_ERR_ARG;
  SDK_FRAME_HEAD_S h;
  memcpy(&h, pFrame, SDK_FRAME_HEAD_LEN);
  // The header's length counts, but never past what the caller handed over.
  if (h.u16Len > u32Len - SDK_FRAME_HEAD_LEN) return SDK_PKT_ERR_ARG;
  const uint8_t* d = pFrame + SDK_FRAME_HEAD_LEN;
  // The audio flag is tested first. Codecs below SDK_CODEC_PRIVATE_BASE are video, and the rest
  // are private data.
  if (h.u16Flags & SDK_FRAME_FLAG_AUDIO) return MuxAudio(m, h, d, ppOut, pu32OutLen);
  if (h.u8Codec < SDK_CODEC_PRIVATE_BASE) return MuxVideo(m, h, d, ppOut, pu32OutLen);
  return MuxPrivate(m, h, d, ppOut, pu32OutLen);
}

}  // extern "C"
