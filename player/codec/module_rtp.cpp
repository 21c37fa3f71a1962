/*
 * Assembles RTP packets into whole frames for the player. RTP_SpellFrame takes one packet, picks
 * the video or the other stream record by payload type, and has RTP_ParseHeader fill a per-packet
 * RTP_PACKET_INFO_S and check the sequence number. It then hands the payload to the H.264, H.265,
 * JPEG or plain appender. The appenders work on a FrameSink built from the record's buffer, length
 * and key flag, and write length and flag back only on success. A marker packet closes the frame
 * and sets its type and attribute: 0 for key frames, 1 otherwise. RTP_ParseHeader must run first,
 * since the appenders read the offsets it records.
 */
#include "player/codec/module_rtp.h"

#include <string.h>

#include <atomic>

#include "player/base/player_runtime.h"
#include "player/codec/rtp_depack.h"

using pelora::media::Depack;

namespace {

// Process-wide count of unknown-type warnings; only the first ten are logged.
std::atomic<uint32_t> g_unknown_type_logs{0};

bool IsVideoType(uint32_t t) {
  return t == PLAYER_FRAME_H264 || t == PLAYER_FRAME_MJPEG || t == PLAYER_FRAME_H265;
}

// Frame type of a 7-bit payload type; false for the other static types below
// 19, which no stream here uses. Every dynamic type is H.264.
bool FrameTypeOf(uint8_t payload_type, uint32_t* t) {
  // The mask drops the marker bit: 0x9A gives 26, which is MJPEG. 96 reaches the default branch as
  // H.264, while 5 is refused.
  switch (payload_type & 0x7F) {
    case 0: *t = PLAYER_FRAME_G711U; return true;
    case 8: *t = PLAYER_FRAME_G711A; return true;
    case 26: *t = PLAYER_FRAME_MJPEG; return true;
    case 108: *t = PLAYER_FRAME_H265; return true;
    case 120: *t = PLAYER_FRAME_AUDIO2; return true;
    case 121: *t = PLAYER_FRAME_AUDIO7; return true;
    case 50: *t = PLAYER_FRAME_PRIVATE; return true;
    default:
      if ((payload_type & 0x7F) < 19) return false;
      *t = PLAYER_FRAME_H264;
      return true;
  }
}

bool IsVideoPayloadType(uint8_t payload_type) {
  uint32_t t = 0;
  return FrameTypeOf(payload_type, &t) && IsVideoType(t);
}

// A buffer size of 0 falls back to default_cap, and no buffer means a capacity of 0. The length is
// clamped to the capacity, so cap - len never wraps and a stale length never reaches past the
// buffer.
pelora::media::FrameSink SinkOf(RTP_STREAM_INFO_S* s, uint32_t default_cap) {
  pelora::media::FrameSink sink{};
  sink.data = s->pucFrameBuf;
  sink.cap = s->pucFrameBuf == nullptr ? 0 : (s->ulFrameBufSize != 0 ? s->ulFrameBufSize : default_cap);
  sink.len = s->ulFrameLen <= sink.cap ? s->ulFrameLen : sink.cap;
  sink.key_seen = s->ulKeyInFrame != 0;
  return sink;
}

// Only the length and key flag go back to the record; the bytes were already written in place.
void StoreSink(RTP_STREAM_INFO_S* s, const pelora::media::FrameSink& sink) {
  s->ulFrameLen = static_cast<uint32_t>(sink.len);
  s->ulKeyInFrame = sink.key_seen ? 1u : 0u;
}

// A fragment came without its start: the frame is dropped, and one loss in
// twenty is logged so a lossy link does not log every packet.
void DropLostFrame(RTP_STREAM_INFO_S* s) {
  ++s->ulLossCount;
  // Logs the 1st, 21st, 41st loss and so on.
  if (s->ulLossCount % 20 == 1) PLAYER_LOG(2, "PACKET LOSE data, count(%u)", s->ulLossCount);
  // Resetting the length drops the partial frame.
  s->ulFrameLen = 0;
}

// Payload bounds of a packet already accepted by RTP_ParseHeader.
bool PayloadOf(const unsigned char* packet, uint32_t len, const RTP_PACKET_INFO_S* info,
               const unsigned char** payload, size_t* payload_len) {
  // Refuses an empty payload, where the header length equals the payload end, as well as a payload
  // ending past the packet.
  if (packet == nullptr || info->ulPayloadEnd > len || info->ulHeaderLen >= info->ulPayloadEnd) return false;
  *payload = packet + info->ulHeaderLen;
  *payload_len = info->ulPayloadEnd - info->ulHeaderLen;
  return true;
}

// The unit fields RTP_ParseHeader recorded, for an H.264 or H.265 packet;
// false when the first byte to copy lies past the payload.
template <class NalPacket>
bool NalPacketOf(const RTP_PACKET_INFO_S* info, size_t payload_len, NalPacket* p) {
  p->kind = info->ucNalKind;
  p->nal_type = info->ucNalType;
  p->start = info->ucStart;
  p->end = info->ucEnd;
  // ucESOffset counts from the packet start, but the appenders want it from the payload start: an
  // offset of 14 with a 12-byte header gives 2.
  p->es_offset = info->ucESOffset - info->ulHeaderLen;
  return p->es_offset <= payload_len;
}

}  // namespace

extern "C" uint32_t RTP_GetStreamType(uint8_t payload_type, uint32_t* frame_type) {
  uint32_t t = 0;
  if (!FrameTypeOf(payload_type, &t)) {
    // A sender of a type we do not take sends it in every packet: say so a few times only.
    if (g_unknown_type_logs.fetch_add(1, std::memory_order_relaxed) < 10) {
      PLAYER_LOG(PLAYER_LOG_WARN, "Unknown Stream type(%d)", payload_type & 0x7F);
    }
    return RTP_ERR_UNKNOWN_TYPE;
  }
  if (frame_type != nullptr) *frame_type = t;
  return 0;
}

extern "C" uint32_t RTP_ParseHeader(const unsigned char* packet, uint32_t len, RTP_PACKET_INFO_S* info,
                                    RTP_STREAM_INFO_S* stream) {
  if (info == nullptr || stream == nullptr) return RTP_ERR_MALFORMED;
  pelora::media::RtpHeader h;
  // A header that fails to parse leaves the stream record untouched.
  if (!pelora::media::ParseRtpHeader(packet, len, &h)) return RTP_ERR_MALFORMED;
  // The port's current-time query reads this on another thread.
  if (h.has_ext_word) __atomic_store_n(&stream->ulPlayTime, h.ext_word, __ATOMIC_RELAXED);

  info->ucMarker = h.marker;
  info->ucPayloadType = h.payload_type;
  info->usSeq = h.seq;
  info->ullTimeStamp = h.timestamp;
  info->ulHeaderLen = static_cast<uint32_t>(h.header_len);
  // Marks where the bytes to copy start; the H.264 and H.265 cases below may move it past a
  // payload header.
  info->ucESOffset = static_cast<uint32_t>(h.header_len);
  info->ulPayloadEnd = static_cast<uint32_t>(h.payload_end);
  uint32_t frame_type = 0;
  const uint32_t rc = RTP_GetStreamType(h.payload_type, &frame_type);
  // An unknown payload type returns before the sequence check, so it never moves any stream's last
  // sequence number.
  if (rc != 0) return rc;
  info->ulFrameType = frame_type;

  const unsigned char* payload = packet + h.header_len;
  const size_t payload_len = h.payload_end - h.header_len;

  // Packets that carry nothing to assemble still take part in the sequence
  // check, so skipping them never looks like a loss.
  bool ignored = payload_len == 0;
  // An H.264 unit type that is not assembled records its type, goes through the sequence check and
  // is then skipped.
  if (!ignored && frame_type == PLAYER_FRAME_H264 && !pelora::media::H264TypeAssembled(payload[0] & 0x1F)) {
    info->ucNalType = payload[0] & 0x1F;
    ignored = true;
  }

  if (frame_type != PLAYER_FRAME_PRIVATE) {
    // Each frame type keeps its own last sequence number, so interleaved streams never look like
    // losses to each other. Private data skips the check.
    uint16_t& last = stream->ausLastSeq[frame_type];
    const uint16_t before = last;
    if (!pelora::media::AdvanceSequence(&last, h.seq)) {
      PLAYER_LOG(2, "Cur Num:%d, Pro Num:%d", h.seq, before);
      // A sequence gap drops this record's partial frame.
      stream->ulFrameLen = 0;
      return RTP_ERR_LOSS;
    }
  }
  // Skipped packets return not-complete, with the sequence already advanced.
  if (ignored) return RTP_ERR_NOT_COMPLETE;

  switch (frame_type) {
    case PLAYER_FRAME_H264: {
      pelora::media::H264Packet p;
      const Depack d = pelora::media::ClassifyH264(payload, payload_len, &p);
      if (d == Depack::kMalformed) return RTP_ERR_MALFORMED;
      info->ucNalKind = p.kind;
      info->ucNalType = p.nal_type;
      info->ucStart = p.start;
      info->ucEnd = p.end;
      info->ucH264Header = p.rebuilt_header;
      // Single NAL units are copied with their header byte.
      info->ucESOffset = static_cast<uint32_t>(h.header_len + (p.kind == 0 ? 0 : p.es_offset));
      // Any result other than OK or malformed returns not-complete; RTP_SpellFrame then acts only
      // on the packet's marker.
      return d == Depack::kOk ? 0 : RTP_ERR_NOT_COMPLETE;
    }
    case PLAYER_FRAME_H265: {
      pelora::media::H265Packet p;
      const Depack d = pelora::media::ClassifyH265(payload, payload_len, &p);
      if (d == Depack::kMalformed) return RTP_ERR_MALFORMED;
      info->ucNalKind = p.kind;
      info->ucNalType = p.nal_type;
      info->ucStart = p.start;
      info->ucEnd = p.end;
      // The two rebuilt header bytes are packed big-endian into one field and unpacked again in
      // RTP_SpellFrameH265.
      info->usH265Header = static_cast<uint16_t>((p.rebuilt_header[0] << 8) | p.rebuilt_header[1]);
      info->ucESOffset = static_cast<uint32_t>(h.header_len + (p.kind == 0 ? 0 : p.es_offset));
      return d == Depack::kOk ? 0 : RTP_ERR_NOT_COMPLETE;
    }
    case PLAYER_FRAME_MJPEG: {
      pelora::media::RtpJpegHeader j;
      const Depack d = pelora::media::ParseRtpJpegHeader(payload, payload_len, &j);
      if (d != Depack::kOk) return RTP_ERR_MALFORMED;
      info->ullJpegOffset = j.fragment_offset;
      info->ulJpegType = j.type;
      info->ulJpegQ = j.q;
      info->usJpegWidth = j.width;
      info->usJpegHeight = j.height;
      return 0;
    }
    default:
      return 0;
  }
}

// What a depacketised H.264 or H.265 unit means for the frame in progress.
static uint32_t FinishNalPacket(Depack d, const pelora::media::FrameSink& sink, RTP_STREAM_INFO_S* stream) {
  // On kOk the sink is stored and on kLostStart the frame is dropped. kIgnored keeps the frame.
  // Any other result clears it.
  switch (d) {
    case Depack::kOk:
      StoreSink(stream, sink);
      return 0;
    case Depack::kLostStart:
      DropLostFrame(stream);
      return RTP_ERR_LOSS;
    case Depack::kIgnored:
      PLAYER_LOG(PLAYER_LOG_WARN, "unknown nal type");
      return RTP_ERR_UNKNOWN_TYPE;
    default:
      stream->ulFrameLen = 0;
      return RTP_ERR_MALFORMED;
  }
}

extern "C" uint32_t RTP_SpellFrameH264(const unsigned char* packet, uint32_t len, RTP_PACKET_INFO_S* info,
                                       RTP_STREAM_INFO_S* stream) {
  const unsigned char* payload;
  size_t payload_len;
  // For H.264, a bounds failure is reported as a loss rather than as malformed.
  if (info == nullptr || stream == nullptr || !PayloadOf(packet, len, info, &payload, &payload_len)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "NALOffset(%u) > RTP PacketLen(%u)", info ? info->ulHeaderLen : 0u, len);
    return RTP_ERR_LOSS;
  }
  pelora::media::H264Packet p;
  if (!NalPacketOf(info, payload_len, &p)) return RTP_ERR_MALFORMED;
  // The rebuilt header byte is carried from RTP_ParseHeader through the packet info.
  p.rebuilt_header = info->ucH264Header;
  auto sink = SinkOf(stream, RTP_VIDEO_FRAME_BUF_SIZE);
  const Depack d = pelora::media::AppendH264(p, payload, payload_len, &sink);
  // Only a malformed result is logged here; FinishNalPacket handles the rest.
  if (d == Depack::kMalformed) PLAYER_LOG(PLAYER_LOG_ERROR, "RTP_SpellFrameH264 fail, STAP_A Packet len no enough");
  return FinishNalPacket(d, sink, stream);
}

extern "C" uint32_t RTP_SpellFrameH265(const unsigned char* packet, uint32_t len, RTP_PACKET_INFO_S* info,
                                       RTP_STREAM_INFO_S* stream) {
  const unsigned char* payload;
  size_t payload_len;
  if (info == nullptr || stream == nullptr || !PayloadOf(packet, len, info, &payload, &payload_len)) {
    return RTP_ERR_MALFORMED;
  }
  pelora::media::H265Packet p;
  if (!NalPacketOf(info, payload_len, &p)) return RTP_ERR_MALFORMED;
  // Unpacks the two header bytes that RTP_ParseHeader packed.
  p.rebuilt_header[0] = static_cast<uint8_t>(info->usH265Header >> 8);
  p.rebuilt_header[1] = static_cast<uint8_t>(info->usH265Header & 0xFF);
  auto sink = SinkOf(stream, RTP_VIDEO_FRAME_BUF_SIZE);
  const Depack d = pelora::media::AppendH265(p, payload, payload_len, &sink);
  return FinishNalPacket(d, sink, stream);
}

extern "C" uint32_t RTP_SpellFrameJPEG(const unsigned char* packet, uint32_t len, RTP_PACKET_INFO_S* info,
                                       RTP_STREAM_INFO_S* stream) {
  const unsigned char* payload;
  size_t payload_len;
  if (info == nullptr || stream == nullptr || !PayloadOf(packet, len, info, &payload, &payload_len)) {
    return RTP_ERR_MALFORMED;
  }
  pelora::media::RtpJpegHeader j;
  // The JPEG header is parsed again, since the packet info keeps only some of its fields.
  if (pelora::media::ParseRtpJpegHeader(payload, payload_len, &j) != Depack::kOk) {
    stream->ulFrameLen = 0;
    return RTP_ERR_MALFORMED;
  }
  auto sink = SinkOf(stream, RTP_VIDEO_FRAME_BUF_SIZE);
  // The JPEG header length from an earlier packet is carried through the record and saved back
  // only on success.
  size_t header_len = stream->ulJpegHeaderLen;
  pelora::media::JpegRules rules{};  // tables for Q as sent
  // A rules value of 1 sets a Q offset of 1 and forces type 1; any other value keeps the zeroed
  // rules.
  if (stream->ulJpegRules == 1) {
    rules.q_offset = 1;
    rules.forced_type = 1;
  }
  const Depack d = pelora::media::AppendJpeg(j, payload, payload_len, rules, &sink, &header_len);
  switch (d) {
    case Depack::kOk:
      stream->ulJpegHeaderLen = static_cast<uint32_t>(header_len);
      StoreSink(stream, sink);
      return 0;
    // Overflow drops the frame; the logged length is the size the frame would have reached.
    case Depack::kOverflow:
      PLAYER_LOG(PLAYER_LOG_ERROR, "RTP_SpellFrameJPEG fail, JPEG len(%zu) out of buffer size",
                 sink.len + payload_len);
      stream->ulFrameLen = 0;
      return RTP_ERR_MALFORMED;
    case Depack::kLostStart:
      DropLostFrame(stream);
      return RTP_ERR_LOSS;
    default:
      PLAYER_LOG(PLAYER_LOG_ERROR, "RTP_SpellFrameJPEG fail, MakeHeaders fail");
      stream->ulFrameLen = 0;
      return RTP_ERR_MALFORMED;
  }
}

extern "C" uint32_t RTP_SpellFrameNotH264(const unsigned char* packet, uint32_t len, RTP_PACKET_INFO_S* info,
                                          RTP_STREAM_INFO_S* stream) {
  if (info == nullptr || stream == nullptr) return RTP_ERR_OTHER_OVERFLOW;
  const unsigned char* payload;
  size_t payload_len;
  if (!PayloadOf(packet, len, info, &payload, &payload_len)) {
    PLAYER_LOG(PLAYER_LOG_ERROR,
               "RTP_SpellFrameNotH264 fail, ulLen(%u), pstRTPPacketInfo->ucESOffset(%u), "
               "pstRTPStreamInfo->ulFrameLen(%u)",
               len, info->ucESOffset, stream->ulFrameLen);
    stream->ulFrameLen = 0;
    return RTP_ERR_OTHER_OVERFLOW;
  }
  auto sink = SinkOf(stream, RTP_OTHER_FRAME_BUF_SIZE);
  // Other-stream frames stay strictly below the buffer size.
  if (payload_len >= sink.cap - sink.len || !sink.Append(payload, payload_len)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "RTP_SpellFrameNotH264 fail, frame len overflow(%zu)", sink.len + payload_len);
    stream->ulFrameLen = 0;
    return RTP_ERR_OTHER_OVERFLOW;
  }
  StoreSink(stream, sink);
  return 0;
}

extern "C" uint32_t RTP_SpellFrame(const unsigned char* packet, uint32_t len, RTP_STREAM_INFO_S* video,
                                   RTP_STREAM_INFO_S* other) {
  // 12 bytes is the fixed RTP header, and packet[1] is read below before the full parse.
  if (packet == nullptr || video == nullptr || other == nullptr || len < 12) return RTP_ERR_MALFORMED;
  uint32_t frame_type = 0;
  // The type comes from the raw header first to choose the record, because RTP_ParseHeader writes
  // that record's play time and last sequence number.
  uint32_t rc = RTP_GetStreamType(packet[1] & 0x7F, &frame_type);
  if (rc != 0) return rc;
  const bool is_video = IsVideoType(frame_type);
  RTP_STREAM_INFO_S* rec = is_video ? video : other;

  RTP_PACKET_INFO_S info;
  memset(&info, 0, sizeof(info));
  rc = RTP_ParseHeader(packet, len, &info, rec);
  if (rc == RTP_ERR_NOT_COMPLETE) {
    // A skipped unit (filler, SEI kinds we do not take) may still carry the
    // marker that ends the frame in progress.
    if (is_video && info.ucMarker && rec->ulFrameLen > 0 && rec->ulTimeStamp == info.ullTimeStamp) {
      // The frame closes only if it already holds bytes under the same timestamp; nothing is
      // appended. MJPEG frames always count as key frames.
      rec->ulFrameType = frame_type;
      rec->ulFrameAttr = rec->ulKeyInFrame ? 0u : 1u;
      if (frame_type == PLAYER_FRAME_MJPEG) rec->ulFrameAttr = 0;
      return 0;
    }
    return rc;
  }
  // Any other failure drops the record's partial frame.
  if (rc != 0) {
    rec->ulFrameLen = 0;
    return rc;
  }
  if (!is_video) info.ucMarker = 1;  // every audio or private packet is a frame

  // A new timestamp starts a new frame and discards the unfinished bytes of the previous one, such
  // as a frame whose marker packet was lost.
  if (rec->ulTimeStamp != info.ullTimeStamp) {
    rec->ulTimeStamp = static_cast<uint32_t>(info.ullTimeStamp);
    rec->ulFrameLen = 0;
  }

  switch (frame_type) {
    case PLAYER_FRAME_H264:
      rc = RTP_SpellFrameH264(packet, len, &info, rec);
      break;
    case PLAYER_FRAME_H265:
      rc = RTP_SpellFrameH265(packet, len, &info, rec);
      break;
    case PLAYER_FRAME_MJPEG:
      rc = RTP_SpellFrameJPEG(packet, len, &info, rec);
      break;
    default:
      rc = RTP_SpellFrameNotH264(packet, len, &info, rec);
  }
  // Each appender has already cleared or kept the frame itself, so its result passes up unchanged.
  if (rc != 0) return rc;
  // Without the marker, the bytes stay in the record for the next packet with the same timestamp.
  if (!info.ucMarker) return RTP_ERR_NOT_COMPLETE;

  rec->ulFrameType = frame_type;
  switch (frame_type) {
    case PLAYER_FRAME_H264: {
      const uint8_t t = info.ucNalType;
      // Types 5, 7 and 8 are the H.264 IDR slice, SPS and PPS. Either the last packet's unit type
      // or any key unit seen earlier in the frame makes it a key frame.
      rec->ulFrameAttr = (t == 5 || t == 7 || t == 8 || rec->ulKeyInFrame) ? 0u : 1u;
      break;
    }
    case PLAYER_FRAME_H265:
      // The same rule applies to H.265, using IRAP unit types.
      rec->ulFrameAttr = (pelora::media::H265IsIrap(info.ucNalType) || rec->ulKeyInFrame) ? 0u : 1u;
      break;
    case PLAYER_FRAME_MJPEG: {
      auto sink = SinkOf(rec, RTP_VIDEO_FRAME_BUF_SIZE);
      // FinishJpeg completes the assembled image; on failure the frame is dropped.
      if (pelora::media::FinishJpeg(&sink) != Depack::kOk) {
        rec->ulFrameLen = 0;
        return RTP_ERR_MALFORMED;
      }
      StoreSink(rec, sink);
      rec->ulFrameAttr = 0;
      break;
    }
    default:
      rec->ulFrameAttr = 0;
  }
  return 0;
}

extern "C" int RTP_IsVideoPacket(const unsigned char* packet, uint32_t len) {
  pelora::media::RtpHeader h;
  // Besides a valid header, a non-empty payload is required.
  if (!pelora::media::ParseRtpHeader(packet, len, &h) || h.header_len >= h.payload_end) return 0;
  // Every H.264 packet shares one sequence space, so all go through the
  // reorder window together (aggregates and skipped units included).
  return IsVideoPayloadType(h.payload_type) ? 1 : 0;
}

extern "C" int RTP_IsVideoFrameEnd(const unsigned char* packet, uint32_t len) {
  // Reads only the fixed header bytes: the version bits must be 2, the marker bit set and the
  // payload type a video one. Header length and padding are not checked.
  if (packet == nullptr || len < 12 || (packet[0] & 0xC0) != 0x80 || (packet[1] & 0x80) == 0) return 0;
  return IsVideoPayloadType(packet[1] & 0x7F) ? 1 : 0;
}
