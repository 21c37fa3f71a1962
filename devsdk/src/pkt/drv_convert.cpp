/*
 * Builds a converter for a (source, target) kind pair and runs the converters whose input is RTP.
 * DRV_ConvertPktInit zeroes a DRV_CONVERT_S, picks pfnConvert and pfnFlush, and creates the pair's
 * object in pSub. DRV_ConvertPktUnInit later recognises that object by pfnConvert. RTP input is
 * split by payload type: audio packets become whole frames in au8Audio, while H.264 NAL units are
 * gathered into the buffer SelectOutput picks and handed out as pieces by HandOutPiece. The H.264
 * path keeps stHead, u32Fill, u32Lost and the last sequence number across calls, so any packet out
 * of order counts as a loss.
 */
#include "devsdk/src/pkt/drv_convert.h"

#include <string.h>

#include <new>

#include "devsdk/src/pkt/convert_internal.h"
#include "devsdk/src/pkt/ts_demux.h"
#include "devsdk/src/pkt/ts_mux.h"
#include "player/codec/rtp_depack.h"

namespace media = pelora::media;

namespace pelora::devsdk::pkt {

// Example: a caller buffer of 100,000 bytes is capped at SDK_FRAME_HEAD_LEN + 65,535, so u16Len
// cannot wrap. A 4,096-byte buffer with min_cap 8,192 is passed over, and au8Frame is used with
// kInternalCap.
void SelectOutput(DRV_CONVERT_S* c, uint8_t** out, uint32_t* len, uint32_t min_cap) {
  uint8_t* buf = c->au8Frame;
  uint32_t cap = kInternalCap;
  if (*out != nullptr && *len >= min_cap) {
    buf = *out;
    cap = *len < SDK_FRAME_HEAD_LEN + 0xFFFF ? *len : SDK_FRAME_HEAD_LEN + 0xFFFF;
  }
  // When the buffer changes mid-frame, the partial frame is dropped and loss is set, so only a key
  // frame resumes the stream. LAST lets the next frame candidate open a new frame.
  if (buf != c->pu8Out && c->pu8Out != nullptr && c->u32Fill > 0) {
    c->u32Fill = 0;
    c->u32Lost = 1;
    c->stHead.u16Flags |= SDK_FRAME_FLAG_LAST;
  }
  c->pu8Out = buf;
  c->u32OutCap = cap;
  *out = nullptr;
  *len = 0;
}

// u16PieceNo is set to 0xFFFF when a frame opens, so the first handout wraps it to 0. The header
// fills the SDK_FRAME_HEAD_LEN bytes that DataEnd leaves free before the data. Later pieces of the
// same frame lose FIRST.
void HandOutPiece(DRV_CONVERT_S* c, uint8_t** out, uint32_t* len) {
  c->stHead.u16PieceNo++;
  c->stHead.u16Len = static_cast<uint16_t>(c->u32Fill);
  memcpy(c->pu8Out, &c->stHead, SDK_FRAME_HEAD_LEN);
  *out = c->pu8Out;
  *len = c->u32Fill + SDK_FRAME_HEAD_LEN;
  c->u32Fill = 0;
  c->stHead.u16Flags &= ~SDK_FRAME_FLAG_FIRST;
}

bool ReadRtp(const uint8_t* p, uint32_t len, RtpPacket* out) {
  media::RtpHeader h;
  // A packet with no payload bytes after its header is rejected here too.
  if (!media::ParseRtpHeader(p, len, &h) || h.payload_end <= h.header_len) return false;
  *out = RtpPacket{p + h.header_len, h.payload_end - h.header_len, h.timestamp, h.seq, h.marker != 0,
                   h.payload_type};
  return true;
}

}  // namespace pelora::devsdk::pkt

namespace pkt = pelora::devsdk::pkt;

namespace {

// A packet shorter than this carries fewer data bytes than this, so header plus data fit the
// 2,048-byte au8Audio.
constexpr uint32_t kAudioPacketMax = 2028;
// A smaller caller buffer is passed over in favour of the converter's own buffer.
constexpr uint32_t kRtpMinCallerCap = 8192;  // "more than 8,191 bytes"

// Every operation answers a bad call with 1 and no result.
bool ArgsOk(DRV_CONVERT_S* c, const uint8_t* in, uint8_t** out, uint32_t* len) {
  // When there is nowhere to write, nothing is cleared. Otherwise a missing converter or input
  // also empties the results.
  if (out == nullptr || len == nullptr) return false;
  if (c != nullptr && in != nullptr) return true;
  *out = nullptr;
  *len = 0;
  return false;
}

uint8_t AudioCodecOf(uint8_t payload_type) {
  switch (payload_type) {
    case 0: return 1;    // G.711 u-law
    case 8: return 0;    // G.711 A-law
    case 9: return 2;    // G.722
    case 121: return 121;
    // Any other payload type maps to 0, the same code as A-law.
    default: return 0;
  }
}

// One RTP packet is one audio frame; its payload starts with a 2-byte prefix.
uint32_t RtpAudioToFrame(DRV_CONVERT_S* c, const uint8_t* in, uint32_t len, uint8_t** out, uint32_t* out_len) {
  *out = nullptr;
  *out_len = 0;
  if (len >= kAudioPacketMax) return SDK_PKT_ERR_PARAM;
  pkt::RtpPacket r;
  // The 2-byte prefix must be present; a payload of exactly 2 bytes gives an empty frame.
  if (!pkt::ReadRtp(in, len, &r) || r.len < 2) return SDK_PKT_ERR_PARAM;
  const size_t data = r.len - 2;
  SDK_FRAME_HEAD_S& h = c->stAudioHead;
  h = SDK_FRAME_HEAD_S{};
  h.u16Flags = SDK_FRAME_FLAG_AUDIO | SDK_FRAME_FLAG_FIRST | SDK_FRAME_FLAG_LAST | pkt::UserFlags(1);
  h.u8Codec = AudioCodecOf(r.payload_type);
  h.u16Len = static_cast<uint16_t>(data);
  // u32StreamTime is shared with the video path, which resets it to each new frame's RTP
  // timestamp. Header times are half that count. For example, a 160-byte frame advances it by
  // 1,760.
  h.u32Dts = h.u32Pts = c->u32StreamTime / 2;
  // 90,000 ticks a second at 8,000 one-byte samples, less the fraction.
  c->u32StreamTime += static_cast<uint32_t>(11 * data);
  memcpy(c->au8Audio, &h, SDK_FRAME_HEAD_LEN);
  memcpy(c->au8Audio + SDK_FRAME_HEAD_LEN, r.payload + 2, data);
  *out = c->au8Audio;
  *out_len = static_cast<uint32_t>(SDK_FRAME_HEAD_LEN + data);
  return SDK_PKT_OK;
}

bool KeyStartCode(const uint8_t* p, size_t n) {
  if (n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1) return p[3] == 0x67;
  return n >= 5 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1 && p[4] == 0x67;
}

// Appends without a bounds check. The size test at the start of RtpH264ToFrame keeps each packet's
// appends inside the buffer.
void Append(DRV_CONVERT_S* c, const uint8_t* p, size_t n) {
  memcpy(pkt::DataEnd(c), p, n);
  c->u32Fill += static_cast<uint32_t>(n);
}

void AppendStartCode(DRV_CONVERT_S* c) {
  static const uint8_t kStart[3] = {0, 0, 1};
  Append(c, kStart, 3);
}

uint32_t RtpH264ToFrame(DRV_CONVERT_S* c, const uint8_t* in, uint32_t len, uint8_t** out, uint32_t* out_len) {
  pkt::SelectOutput(c, out, out_len, kRtpMinCallerCap);
  SDK_FRAME_HEAD_S& h = c->stHead;
  // Every append below adds at most the packet's length.
  if (static_cast<uint64_t>(len) + c->u32Fill >= c->u32OutCap - SDK_FRAME_HEAD_LEN) {
    c->u32Fill = 0;
    return SDK_PKT_ERR_PARAM;
  }
  pkt::RtpPacket r;
  if (!pkt::ReadRtp(in, len, &r)) return SDK_PKT_ERR_PARAM;
  const uint8_t* payload = r.payload;
  const size_t n = r.len;
  media::H264Packet hp;
  // Only single NAL units (kind 0) and FU-A fragments (kind 28) are taken. Anything else is
  // rejected before its sequence number is recorded.
  if (media::ClassifyH264(payload, n, &hp) != media::Depack::kOk || (hp.kind != 0 && hp.kind != 28)) {
    return SDK_PKT_ERR_PARAM;
  }
  if (pkt::SequenceGap(c, r.seq)) {
    c->u32Fill = 0;
    c->u32Lost = 1;
    h.u16Flags |= SDK_FRAME_FLAG_LAST;
  }
  // An empty buffer begins a later piece, so FIRST is cleared unless a new frame is opened below.
  if (c->u32Fill == 0) h.u16Flags &= ~SDK_FRAME_FLAG_FIRST;

  bool candidate = false, nal_end = false, key = false;
  if (hp.kind == 28) {
    const uint8_t* fu = payload + hp.es_offset;
    const size_t fn = n - hp.es_offset;
    // Only a first fragment can end the wait for a key frame. While lost, middle and end fragments
    // are dropped.
    if (hp.start) {
      const uint8_t nal = static_cast<uint8_t>(hp.rebuilt_header & 0x7F);
      // A zero NAL header: the fragment carries its own Annex B start code.
      key = nal == 0 ? KeyStartCode(fu, fn) : media::H264IsKeyNal(hp.nal_type);
      if (key) c->u32Lost = 0;
      if (c->u32Lost) {
        c->u32Fill = 0;
        return SDK_PKT_ERR_PARAM;
      }
      AppendStartCode(c);
      if (nal != 0) Append(c, &nal, 1);
      candidate = true;
    } else if (c->u32Lost) {
      c->u32Fill = 0;
      return SDK_PKT_ERR_PARAM;
    }
    Append(c, fu, fn);
    nal_end = hp.end != 0;
  } else {
    const uint8_t t = hp.nal_type;
    // While lost, only NAL types 7 and 5 resume the stream; the buffer is emptied either way.
    if (c->u32Lost) {
      c->u32Fill = 0;
      if (t != 7 && t != 5) return SDK_PKT_ERR_PARAM;
      c->u32Lost = 0;
    }
    if (t == 6) return SDK_PKT_OK;
    if (t == 7 || t == 8 || t == 9) {
      // Parameter sets and delimiters lead a frame: kept only before one begins.
      if (h.u16Flags & SDK_FRAME_FLAG_LAST) {
        AppendStartCode(c);
        // These bytes stay in the buffer and lead the frame that the next slice opens, because
        // opening a frame does not empty u32Fill.
        Append(c, payload, n);
      }
      return SDK_PKT_OK;
    }
    AppendStartCode(c);
    Append(c, payload, n);
    candidate = true;
    nal_end = true;
    key = media::H264IsKeyNal(t);
  }

  // A frame opens only at a candidate NAL unit after the previous frame's end (LAST). The frame
  // number rises, u16PieceNo is primed to wrap to 0, and the RTP timestamp becomes the stream
  // time.
  if (candidate && (h.u16Flags & SDK_FRAME_FLAG_LAST)) {
    h.u16Flags = static_cast<uint16_t>(SDK_FRAME_FLAG_FIRST | ((key ? SDK_FRAME_TYPE_KEY : SDK_FRAME_TYPE_OTHER) << 2));
    h.u8Codec = pkt::kCodecH264;
    h.u32FrameNo = ++c->u32FrameNo;
    h.u16PieceNo = 0xFFFF;
    h.u8Reserved = 0;
    c->u32StreamTime = r.timestamp;
    h.u32Dts = h.u32Pts = r.timestamp / 2;
  }

  bool frame_end = false;
  if (nal_end || r.marker) {
    // With marker trust on, an FU-A end without the marker is only counted. The marker or a single
    // NAL unit always ends the frame, and any frame end resets the count.
    if (!c->u32MarkerTrust || r.marker || hp.kind == 0) {
      frame_end = true;
      c->u32NoMarkerEnds = 0;
    } else {
      c->u32NoMarkerEnds++;
    }
  }
  if (frame_end) {
    h.u16Flags |= SDK_FRAME_FLAG_LAST;
  } else {
    h.u16Flags &= ~SDK_FRAME_FLAG_LAST;
  }
  h.u16Len = static_cast<uint16_t>(c->u32Fill);
  // With the internal buffer, Room is 8,192 minus the header and fill, always under kPieceRoom, so
  // every packet hands out a piece. A 16,384-byte caller buffer hands out only once fill passes
  // 16,384 minus the header minus 8,192.
  if (frame_end || pkt::Room(c) < pkt::kPieceRoom) pkt::HandOutPiece(c, out, out_len);

  // A sender that never marks frame ends: every NAL end ends a frame from now on.
  if (c->u32MarkerTrust && c->u32NoMarkerEnds >= 20) {
    // The stream then waits for a key frame, and LAST lets the next candidate open a frame.
    c->u32MarkerTrust = 0;
    c->u32Lost = 1;
    h.u16Flags |= SDK_FRAME_FLAG_LAST;
  }
  return SDK_PKT_OK;
}

uint32_t FlushTs(DRV_CONVERT_S* c, uint8_t** out, uint32_t* len) {
  if (c == nullptr || out == nullptr || len == nullptr) return SDK_PKT_ERR_PARAM;
  // Flushing a TS converter is the demultiplexer's own flush.
  return TS_DemuxFlush(static_cast<TS_DEMUX_S*>(c->pSub), out, len);
}

}  // namespace

extern "C" {

uint32_t DRV_RtpToFrame(DRV_CONVERT_S* c, const uint8_t* in, uint32_t len, uint8_t** out, uint32_t* out_len) {
  if (!ArgsOk(c, in, out, out_len)) return SDK_PKT_ERR_PARAM;
  // This check is needed before in[1] is read for the payload type.
  if (len < 2) {
    *out = nullptr;
    *out_len = 0;
    return SDK_PKT_ERR_PARAM;
  }
  const uint8_t pt = in[1] & 0x7F;
  // Payload types 0 to 18 and 121 are audio; any other type, such as 96, is taken as H.264.
  if (pt <= 18 || pt == 121) return RtpAudioToFrame(c, in, len, out, out_len);
  return RtpH264ToFrame(c, in, len, out, out_len);
}

uint32_t DRV_FlushRtpFrame(DRV_CONVERT_S* c, uint8_t** out, uint32_t* len) {
  if (c == nullptr || out == nullptr || len == nullptr) return SDK_PKT_ERR_PARAM;
  *out = nullptr;
  *len = 0;
  // Only a caller buffer is flushed; a partial frame in au8Frame waits for later packets. The
  // piece keeps the header's current flags, so it lacks LAST mid-frame.
  if (c->pu8Out != nullptr && c->pu8Out != c->au8Frame && c->u32Fill > 0) pkt::HandOutPiece(c, out, len);
  return SDK_PKT_OK;
}

uint32_t DRV_TSToFrame(DRV_CONVERT_S* c, const uint8_t* in, uint32_t len, uint8_t** out, uint32_t* out_len) {
  if (!ArgsOk(c, in, out, out_len) || c->pSub == nullptr) return SDK_PKT_ERR_PARAM;
  // For TS over RTP, the RTP header is stripped and only the payload is demultiplexed.
  if (c->u32SrcKind == DRV_KIND_TS_RTP) {
    pkt::RtpPacket r;
    if (!pkt::ReadRtp(in, len, &r)) {
      *out = nullptr;
      *out_len = 0;
      return SDK_PKT_ERR_PARAM;
    }
    in = r.payload;
    len = static_cast<uint32_t>(r.len);
  }
  return TS_DemuxPackets(static_cast<TS_DEMUX_S*>(c->pSub), in, len, out, out_len);
}

uint32_t DRV_FrameToTS(DRV_CONVERT_S* c, const uint8_t* in, uint32_t len, uint8_t** out, uint32_t* out_len) {
  if (!ArgsOk(c, in, out, out_len) || c->pSub == nullptr) return SDK_PKT_ERR_PARAM;
  return TS_MuxFrame(static_cast<TS_MUX_S*>(c->pSub), in, len, out, out_len);
}

uint32_t DRV_RtpToTS(DRV_CONVERT_S* c, const uint8_t* in, uint32_t len, uint8_t** out, uint32_t* out_len) {
  if (!ArgsOk(c, in, out, out_len) || c->pSub == nullptr) return SDK_PKT_ERR_PARAM;
  uint8_t* frame = nullptr;  // the converter's own buffer: one piece per packet
  uint32_t frame_len = 0;
  *out = nullptr;
  *out_len = 0;
  // Passing NULL and 0 makes SelectOutput use au8Frame, whose room is always under kPieceRoom, so
  // any appended data is handed out at once.
  const uint32_t rc = DRV_RtpToFrame(c, in, len, &frame, &frame_len);
  // A packet that is skipped, or only adds to a frame, returns 0 with no TS output.
  if (rc != SDK_PKT_OK || frame == nullptr) return rc;
  return TS_MuxFrame(static_cast<TS_MUX_S*>(c->pSub), frame, frame_len, out, out_len);
}

uint32_t DRV_ConvertPktInit(DRV_CONVERT_S** ppConv, uint32_t src, uint32_t dst) {
  // Kinds up to 10 are accepted even where no pair matches; such a converter is returned with NULL
  // function references.
  if (ppConv == nullptr || src > DRV_KIND_MAX || dst > DRV_KIND_MAX) return SDK_PKT_ERR_PARAM;
  auto* c = new (std::nothrow) DRV_CONVERT_S;
  if (c == nullptr) return SDK_PKT_ERR_PARAM;
  memset(c, 0, sizeof(*c));
  c->u32SrcKind = src;
  c->u32DstKind = dst;
  // Marker trust starts on; RtpH264ToFrame turns it off for good after 20 unmarked FU-A ends.
  c->u32MarkerTrust = 1;
  uint32_t rc = SDK_PKT_OK;
  if ((src == DRV_KIND_TS || src == DRV_KIND_TS_RTP) && dst == DRV_KIND_FRAME) {
    c->pfnConvert = DRV_TSToFrame;
    c->pfnFlush = FlushTs;
    rc = TS_DemuxCreate(reinterpret_cast<TS_DEMUX_S**>(&c->pSub));
  } else if (src == DRV_KIND_RTP && (dst == DRV_KIND_FRAME || dst == DRV_KIND_TS)) {
    // RTP input starts out waiting for a key frame.
    c->u32Lost = 1;
    c->stHead.u16Flags = SDK_FRAME_FLAG_LAST;  // the first frame candidate starts a frame
    if (dst == DRV_KIND_FRAME) {
      c->pfnConvert = DRV_RtpToFrame;
      c->pfnFlush = DRV_FlushRtpFrame;
    } else {
      c->pfnConvert = DRV_RtpToTS;
      rc = TS_MuxCreate(3, 2, reinterpret_cast<TS_MUX_S**>(&c->pSub));
    }
  } else if (src == DRV_KIND_RTP_PS && dst == DRV_KIND_FRAME) {
    c->pfnConvert = DRV_RtpPSToFrame;
    c->pfnFlush = DRV_FlushRtpPSFrame;
    c->u32Lost = 1;
    // No frame in progress yet; every header the unpacker writes has reserved byte 1.
    c->stHead.u16Flags = SDK_FRAME_FLAG_AUDIO | SDK_FRAME_FLAG_LAST;
    c->stHead.u8Reserved = 1;
    c->stAudioHead.u16Flags = SDK_FRAME_FLAG_AUDIO | SDK_FRAME_FLAG_FIRST | SDK_FRAME_FLAG_LAST | pkt::UserFlags(1);
    c->stAudioHead.u8Reserved = 1;
  } else if (src == DRV_KIND_FRAME && dst == DRV_KIND_TS) {
    c->pfnConvert = DRV_FrameToTS;
    rc = TS_MuxCreate(3, 2, reinterpret_cast<TS_MUX_S**>(&c->pSub));
  } else if (src == DRV_KIND_FRAME && dst == DRV_KIND_RTP_PS) {
    c->pfnConvert = DRV_FrameToRtpPS;
    c->pSub = new (std::nothrow) pkt::PsPacker();
    if (c->pSub == nullptr) rc = SDK_PKT_ERR_SIZE;
  }
  // Any setup failure, including a failed PsPacker allocation, frees the converter and returns 1.
  if (rc != SDK_PKT_OK) {
    DRV_ConvertPktUnInit(c);
    return SDK_PKT_ERR_PARAM;
  }
  *ppConv = c;
  return SDK_PKT_OK;
}

uint32_t DRV_ConvertPktUnInit(DRV_CONVERT_S* c) {
  if (c == nullptr) return SDK_PKT_ERR_PARAM;
  if (c->pSub != nullptr) {
    // pSub is untyped; pfnConvert, set by Init, tells which destroy call releases it.
    if (c->pfnConvert == DRV_TSToFrame) {
      TS_DemuxDestroy(static_cast<TS_DEMUX_S*>(c->pSub));
    } else if (c->pfnConvert == DRV_RtpToTS || c->pfnConvert == DRV_FrameToTS) {
      TS_MuxDestroy(static_cast<TS_MUX_S*>(c->pSub));
    } else if (c->pfnConvert == DRV_FrameToRtpPS) {
      delete static_cast<pkt::PsPacker*>(c->pSub);
    }
  }
  delete c;
  return SDK_PKT_OK;
}

}  // extern "C"
