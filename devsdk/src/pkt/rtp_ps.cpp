// MPEG-2 program stream over RTP: frames with SDK_FRAME_HEAD_S packed into
// pack, system, map and PES headers cut into RTP packets of at most 1,420
// bytes, and the reverse.
#include <string.h>

#include "devsdk/src/pkt/convert_internal.h"
#include "devsdk/src/pkt/drv_convert.h"

namespace pkt = pelora::devsdk::pkt;

namespace {

constexpr size_t kRtpHeader = 12;
constexpr size_t kPackHeader = 14;
constexpr size_t kSystemHeader = 18;
constexpr size_t kStreamMap = 24;
constexpr size_t kPesHeader = 19;
constexpr uint32_t kMaxFrame = 65536;
constexpr uint32_t kHoldMax = DRV_HOLD_BUF - SDK_FRAME_HEAD_LEN;     // 8,172
constexpr uint32_t kAudioMax = DRV_AUDIO_BUF - SDK_FRAME_HEAD_LEN;   // 2,028
constexpr uint32_t kMuxRate = 3840;  // units of 50 bytes/s

void PutBe16(uint8_t* q, uint32_t v) {
  q[0] = static_cast<uint8_t>(v >> 8);
  q[1] = static_cast<uint8_t>(v);
}

size_t PutPackHeader(uint8_t* q, uint64_t scr) {
  q[0] = 0;
  q[1] = 0;
  q[2] = 1;
  q[3] = 0xBA;
  q[4] = static_cast<uint8_t>(0x44 | (((scr >> 30) & 0x07) << 3) | ((scr >> 28) & 0x03));
  q[5] = static_cast<uint8_t>(scr >> 20);
  q[6] = static_cast<uint8_t>((((scr >> 15) & 0x1F) << 3) | 0x04 | ((scr >> 13) & 0x03));
  q[7] = static_cast<uint8_t>(scr >> 5);
  q[8] = static_cast<uint8_t>(((scr & 0x1F) << 3) | 0x04);  // SCR extension 0
  q[9] = 0x01;
  const uint32_t rate = (kMuxRate << 2) | 0x03;
  q[10] = static_cast<uint8_t>(rate >> 16);
  q[11] = static_cast<uint8_t>(rate >> 8);
  q[12] = static_cast<uint8_t>(rate);
  q[13] = 0x00;  // no stuffing
  return kPackHeader;
}

size_t PutSystemHeader(uint8_t* q) {
  const uint32_t rate_bound = (1u << 23) | (kMuxRate << 1) | 1;
  const uint8_t h[kSystemHeader] = {0, 0, 1, 0xBB, 0, 12,
                                    static_cast<uint8_t>(rate_bound >> 16), static_cast<uint8_t>(rate_bound >> 8),
                                    static_cast<uint8_t>(rate_bound),
                                    0x04,  // audio bound 1, not fixed, not CSPS
                                    0xE1,  // audio and video locked, marker, video bound 1
                                    0x7F,  // no packet rate restriction
                                    0xE0, 0xE0 | 0x20 | (256 >> 8), 256 & 0xFF,  // video: scale 1, 256
                                    0xC0, 0xC0 | (16 >> 8), 16};                 // audio: scale 0, 16
  memcpy(q, h, sizeof(h));
  return kSystemHeader;
}

size_t PutStreamMap(uint8_t* q, uint8_t video_type) {
  const uint8_t h[kStreamMap - 4] = {0, 0, 1, 0xBC, 0, 18, 0x81, 0x01, 0, 0, 0, 8,
                                     video_type, 0xE0, 0, 0, 0x90, 0xC0, 0, 0};
  memcpy(q, h, sizeof(h));
  const uint32_t crc = pkt::Crc32Mpeg(q + 4, sizeof(h) - 4);
  for (int i = 0; i < 4; ++i) q[sizeof(h) + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  return kStreamMap;
}

size_t PutPesHeader(uint8_t* q, uint8_t stream_id, uint32_t data_len, uint64_t t) {
  q[0] = 0;
  q[1] = 0;
  q[2] = 1;
  q[3] = stream_id;
  const uint32_t pes_len = data_len + 13;
  PutBe16(q + 4, pes_len > 0xFFFF ? 0xFFFF : pes_len);
  q[6] = 0x84;  // data aligned
  q[7] = 0xC0;
  q[8] = 10;
  pkt::PutTimestamp(q + 9, 0x3, t);
  pkt::PutTimestamp(q + 14, 0x1, t);
  return kPesHeader;
}

void PutRtpHeader(uint8_t* q, uint16_t seq, uint32_t ts, bool marker) {
  q[0] = 0x80;
  q[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | 96);
  PutBe16(q + 2, seq);
  q[4] = static_cast<uint8_t>(ts >> 24);
  q[5] = static_cast<uint8_t>(ts >> 16);
  q[6] = static_cast<uint8_t>(ts >> 8);
  q[7] = static_cast<uint8_t>(ts);
  memset(q + 8, 0, 4);  // SSRC
}

// ---- unpacking ----

constexpr size_t kNone = SIZE_MAX;

bool CodeAt(const uint8_t* p, size_t n, size_t at, uint8_t code) {
  return at <= n && n - at >= 4 && p[at] == 0 && p[at + 1] == 0 && p[at + 2] == 1 && p[at + 3] == code;
}

// First 00 00 01 xx at or after `from` with xx inside the buffer.
size_t NextStartCode(const uint8_t* p, size_t n, size_t from) {
  for (size_t i = from; i + 4 <= n; ++i) {
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) return i;
  }
  return kNone;
}

size_t FindCode(const uint8_t* p, size_t n, size_t from, uint8_t code) {
  for (size_t i = NextStartCode(p, n, from); i != kNone; i = NextStartCode(p, n, i + 1)) {
    if (p[i + 3] == code) return i;
  }
  return kNone;
}

// Length of the PES header at `at` (9 bytes and its header data), 0 when it
// runs past the buffer.
size_t PesHeaderLen(const uint8_t* p, size_t n, size_t at) {
  if (n - at < 9) return 0;
  const size_t len = 9 + static_cast<size_t>(p[at + 8]);
  return len <= n - at ? len : 0;
}

// Removes every complete video PES header from p[0..n); returns the bytes removed.
size_t StripPes(uint8_t* p, size_t n) {
  size_t removed = 0;
  size_t i = 0;
  while ((i = FindCode(p, n, i, 0xE0)) != kNone) {
    const size_t hl = PesHeaderLen(p, n, i);
    if (hl == 0) break;
    memmove(p + i, p + i + hl, n - i - hl);
    n -= hl;
    removed += hl;
  }
  return removed;
}

// The rest of an audio PES is one audio frame.
uint32_t AudioFrame(DRV_CONVERT_S* c, const uint8_t* p, size_t n, size_t at, uint8_t** out, uint32_t* out_len) {
  const size_t hl = PesHeaderLen(p, n, at);
  if (hl == 0) return SDK_PKT_ERR_PS_LOST;
  const size_t len = n - at - hl;
  if (len > kAudioMax) return SDK_PKT_ERR_SIZE;
  SDK_FRAME_HEAD_S& h = c->stAudioHead;
  h.u16Len = static_cast<uint16_t>(len);
  h.u32FrameNo = c->u32FrameNo;
  h.u32Dts = h.u32Pts = c->u32StreamTime / 2;
  c->u32StreamTime += static_cast<uint32_t>(11 * len);
  memcpy(c->au8Audio, &h, SDK_FRAME_HEAD_LEN);
  memcpy(c->au8Audio + SDK_FRAME_HEAD_LEN, p + at + hl, len);
  *out = c->au8Audio;
  *out_len = static_cast<uint32_t>(SDK_FRAME_HEAD_LEN + len);
  return SDK_PKT_OK;
}

uint32_t Hold(DRV_CONVERT_S* c, const uint8_t* d, size_t n) {
  if (n > kHoldMax) return SDK_PKT_ERR_SIZE;
  memcpy(c->au8Hold, d, n);
  c->u32Held = static_cast<uint32_t>(n);
  return SDK_PKT_OK;
}

// Appends to the output and cuts out the video PES headers inside what was appended.
uint32_t AppendStripped(DRV_CONVERT_S* c, const uint8_t* d, size_t n) {
  if (n > pkt::Room(c)) return SDK_PKT_ERR_SIZE;
  uint8_t* at = pkt::DataEnd(c);
  memcpy(at, d, n);
  c->u32Fill += static_cast<uint32_t>(n - StripPes(at, n));
  return SDK_PKT_OK;
}

}  // namespace

extern "C" {

uint32_t DRV_FrameToRtpPS(DRV_CONVERT_S* c, const uint8_t* in, uint32_t len, uint8_t** out, uint32_t* out_len) {
  if (c == nullptr || in == nullptr || out == nullptr || out_len == nullptr || c->pSub == nullptr ||
      c->pfnConvert != DRV_FrameToRtpPS) {
    return SDK_PKT_ERR_PARAM;
  }
  *out = nullptr;
  *out_len = 0;
  if (len >= kMaxFrame || len < SDK_FRAME_HEAD_LEN) return SDK_PKT_ERR_PARAM;
  SDK_FRAME_HEAD_S h;
  memcpy(&h, in, SDK_FRAME_HEAD_LEN);
  if (h.u16Len > len - SDK_FRAME_HEAD_LEN) return SDK_PKT_ERR_PARAM;
  const bool audio = (h.u16Flags & SDK_FRAME_FLAG_AUDIO) != 0;
  const bool key = !audio && pkt::IsKey(h);
  if (key && h.u8Codec != pkt::kCodecH264 && h.u8Codec != pkt::kCodecMpeg4) return SDK_PKT_ERR_PARAM;

  auto* ps = static_cast<pkt::PsPacker*>(c->pSub);
  const uint64_t t = pkt::HeadTime90k(h.u32Dts);
  const uint32_t rtp_ts = static_cast<uint32_t>(t);
  const bool last_piece = (h.u16Flags & SDK_FRAME_FLAG_LAST) != 0;
  const uint8_t* d = in + SDK_FRAME_HEAD_LEN;
  size_t left = h.u16Len;
  size_t pos = 0;
  bool first = true;
  do {
    uint8_t* pkt_start = ps->buf + pos;
    PutRtpHeader(pkt_start, ++ps->seq, rtp_ts, false);
    size_t off = kRtpHeader;
    if (first) {
      if (!audio && (h.u16Flags & SDK_FRAME_FLAG_FIRST)) {
        off += PutPackHeader(pkt_start + off, t);
        if (key) {
          off += PutSystemHeader(pkt_start + off);
          off += PutStreamMap(pkt_start + off, h.u8Codec == pkt::kCodecH264 ? 0x1B : 0x10);
        }
      }
      off += PutPesHeader(pkt_start + off, audio ? 0xC0 : 0xE0, h.u16Len, t);
      first = false;
    }
    const size_t take = left < DRV_RTP_PS_MAX - off ? left : DRV_RTP_PS_MAX - off;
    memcpy(pkt_start + off, d, take);
    d += take;
    left -= take;
    off += take;
    if (left == 0 && last_piece) pkt_start[1] |= 0x80;
    pos += off;
  } while (left > 0);
  *out = ps->buf;
  *out_len = static_cast<uint32_t>(pos);
  return SDK_PKT_OK;
}

uint32_t DRV_RtpPSToFrame(DRV_CONVERT_S* c, const uint8_t* in, uint32_t len, uint8_t** out, uint32_t* out_len) {
  if (c == nullptr || in == nullptr || out == nullptr || out_len == nullptr) return SDK_PKT_ERR_PARAM;
  pkt::SelectOutput(c, out, out_len, pkt::kInternalCap);
  pkt::RtpPacket r;
  if (!pkt::ReadRtp(in, len, &r)) return SDK_PKT_ERR_PARAM;
  const uint8_t* p = r.payload;
  const size_t n = r.len;
  if (pkt::SequenceGap(c, r.seq)) c->u32Lost = 1;
  if (c->u32Lost) {
    if (FindCode(p, n, 0, 0xBC) == kNone) return SDK_PKT_ERR_PS_LOST;
    c->u32Lost = 0;
    c->u32FrameNo = 0;
    c->u32Fill = 0;
    c->u32Held = 0;
    c->u32InFrame = 0;
    memset(c->au8Pack, 0, sizeof(c->au8Pack));
  }

  // What the payload starts with.
  bool new_frame = false;
  bool key = false;
  uint8_t codec = c->stHead.u8Codec;
  size_t pos = 0;
  if (CodeAt(p, n, 0, 0xC0)) return AudioFrame(c, p, n, 0, out, out_len);
  if (CodeAt(p, n, 0, 0xBA)) {
    if (n < kPackHeader) return SDK_PKT_ERR_PS_TRUNCATED;
    new_frame = memcmp(p, c->au8Pack, sizeof(c->au8Pack)) != 0;
    memcpy(c->au8Pack, p, sizeof(c->au8Pack));
    const size_t next = NextStartCode(p, n, kPackHeader + (p[13] & 0x07));
    if (next == kNone) return SDK_PKT_ERR_PS_TRUNCATED;
    if (p[next + 3] == 0xBB || p[next + 3] == 0xBC) {
      const size_t map = p[next + 3] == 0xBC ? next : FindCode(p, n, next + 4, 0xBC);
      if (map == kNone) return SDK_PKT_ERR_PS_HEADER;
      if (n - map < 13) return SDK_PKT_ERR_PS_TRUNCATED;
      const size_t info_len = (static_cast<size_t>(p[map + 8]) << 8) | p[map + 9];
      const size_t map_end = map + 6 + ((static_cast<size_t>(p[map + 4]) << 8) | p[map + 5]);
      if (map + 12 + info_len >= n || map_end > n) return SDK_PKT_ERR_PS_TRUNCATED;
      codec = p[map + 12 + info_len] == 0x1B ? pkt::kCodecH264 : pkt::kCodecMpeg4;
      key = true;
      pos = map_end;
    } else if (p[next + 3] == 0xE0) {
      pos = next;
    } else {
      return SDK_PKT_ERR_PS_HEADER;
    }
    if (new_frame) c->u32FrameNo++;
    if (CodeAt(p, n, pos, 0xC0)) return AudioFrame(c, p, n, pos, out, out_len);
    if (CodeAt(p, n, pos, 0xE0)) {
      const size_t hl = PesHeaderLen(p, n, pos);
      if (hl == 0) return SDK_PKT_ERR_PS_LOST;
      pos += hl;
    } else if (pos < n) {
      return SDK_PKT_ERR_PS_HEADER;
    }
  } else if (CodeAt(p, n, 0, 0xE0)) {
    pos = PesHeaderLen(p, n, 0);
    if (pos == 0) return SDK_PKT_ERR_PS_LOST;
  }
  const uint8_t* d = p + pos;
  const size_t dn = n - pos;
  if (dn > kHoldMax && (c->u32Held > 0 || new_frame)) return SDK_PKT_ERR_SIZE;

  // Data held back by the previous call goes first.
  if (c->u32Held > 0) {
    const uint32_t held = c->u32Held;
    c->u32Held = 0;
    if (const uint32_t rc = AppendStripped(c, c->au8Hold, held); rc != SDK_PKT_OK) return rc;
    if (pkt::Room(c) < pkt::kPieceRoom && !new_frame) {
      Hold(c, d, dn);
      pkt::HandOutPiece(c, out, out_len);
      return SDK_PKT_OK;
    }
  }

  SDK_FRAME_HEAD_S& h = c->stHead;
  if (new_frame) {
    if (c->u32InFrame) {
      h.u16Flags |= SDK_FRAME_FLAG_LAST;
      pkt::HandOutPiece(c, out, out_len);
    }
    Hold(c, d, dn);
    c->u32InFrame = 1;
    h.u16Flags = static_cast<uint16_t>(SDK_FRAME_FLAG_FIRST | ((key ? SDK_FRAME_TYPE_KEY : SDK_FRAME_TYPE_OTHER) << 2));
    h.u16PieceNo = 0xFFFF;
    if (key) h.u8Codec = codec;
    h.u8Reserved = 1;
    h.u32FrameNo = c->u32FrameNo;
    c->u32StreamTime = r.timestamp;
    h.u32Dts = h.u32Pts = r.timestamp / 2;
    return SDK_PKT_OK;
  }
  // Data that belongs to no frame (the stream map came without a pack header).
  if (!c->u32InFrame) return SDK_PKT_OK;

  // Nothing is held here: keep this packet back when it would leave less than
  // a piece's room, so that the next pack header can still close the frame.
  if (dn > pkt::Room(c) || pkt::Room(c) - dn < pkt::kPieceRoom) return Hold(c, d, dn);
  return AppendStripped(c, d, dn);
}

uint32_t DRV_FlushRtpPSFrame(DRV_CONVERT_S* c, uint8_t** out, uint32_t* out_len) {
  if (c == nullptr || out == nullptr || out_len == nullptr) return SDK_PKT_ERR_PARAM;
  *out = nullptr;
  *out_len = 0;
  if (c->pu8Out == nullptr) return SDK_PKT_OK;
  const bool caller_buffer = c->pu8Out != c->au8Frame;
  if (c->u32Held == 0 && c->u32Fill > 0) {
    // A start code may continue in the next packet: keep the last bytes back.
    const uint32_t keep = c->u32Fill < 4 ? c->u32Fill : 4;
    c->u32Fill -= keep;
    memcpy(c->au8Hold, pkt::DataEnd(c), keep);
    c->u32Held = keep;
  } else if (caller_buffer && c->u32Fill == 0 && c->u32Held > 0 && c->u32InFrame) {
    // Nothing is left to hand out but what was held back: a flush with no
    // packet since the last one (the end of a stream) hands that out too,
    // else those bytes could never leave the converter.
    const uint32_t held = c->u32Held;
    c->u32Held = 0;
    AppendStripped(c, c->au8Hold, held);  // fits: the output is empty
  }
  if (caller_buffer && c->u32Fill > 0) pkt::HandOutPiece(c, out, out_len);
  return SDK_PKT_OK;
}

}  // extern "C"
