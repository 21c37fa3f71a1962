/*
 * Turns RTP packets into elementary stream bytes. ParseRtpHeader finds the payload bounds and
 * AdvanceSequence tracks the sequence. A per-codec Classify or Parse step then reads the payload
 * descriptor, and an Append step writes into a FrameSink, which bounds every write by cap and
 * records key_seen. The same sink is passed for every packet of a frame, and len == 0 marks the
 * frame start. H.264/H.265 units get a 4-byte start code and fragments get a rebuilt NAL header.
 * For RTP/JPEG, the first fragment writes a JFIF header, later fragments must arrive in offset
 * order, and FinishJpeg closes the frame with EOI.
 */
#include "player/codec/rtp_depack.h"

#include <string.h>

#include "player/codec/rtp_jpeg.h"

namespace pelora::media {
namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

// Big-endian readers; callers make sure the bytes exist before calling.
inline uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t Be24(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
}
inline uint32_t Be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

}  // namespace

bool ParseRtpHeader(const uint8_t* pkt, size_t len, RtpHeader* out) {
  if (pkt == nullptr || out == nullptr || len < 12) return false;
  // Only version 2 is accepted (top two bits 10).
  if ((pkt[0] & 0xC0) != 0x80) return false;
  // The low four bits are the CSRC count: a first byte of 0x92 gives 2 CSRCs and hlen 20.
  size_t hlen = 12 + 4 * static_cast<size_t>(pkt[0] & 0x0F);
  out->has_ext_word = false;
  out->ext_word = 0;
  if (pkt[0] & 0x10) {
    // The extension header is 2 bytes of profile, 2 bytes of length in 32-bit words, then the
    // words; with first byte 0x92 and length 1, hlen goes from 20 to 28 and ext_word is read at
    // offset 24.
    if (hlen + 4 > len) return false;
    const size_t words = Be16(pkt + hlen + 2);  // all 16 bits of the length (RFC 3550)
    // If the words run past len, the later hlen > len check rejects the packet.
    if (words > 0 && hlen + 8 <= len) {
      out->has_ext_word = true;
      out->ext_word = Be32(pkt + hlen + 4);
    }
    hlen += 4 + 4 * words;
  }
  if (hlen > len) return false;
  size_t end = len;
  if (pkt[0] & 0x20) {  // padding: the last byte counts the padding bytes
    const size_t pad = pkt[len - 1];
    // For example, len 100, hlen 12 and last byte 4 end the payload at 96; a count of 0, or one
    // reaching into the header, fails.
    if (pad == 0 || pad > len - hlen) return false;
    end = len - pad;
  }
  out->header_len = hlen;
  out->payload_end = end;
  out->marker = static_cast<uint8_t>(pkt[1] >> 7);
  out->payload_type = static_cast<uint8_t>(pkt[1] & 0x7F);
  out->seq = Be16(pkt + 2);
  out->timestamp = Be32(pkt + 4);
  return true;
}

bool AdvanceSequence(uint16_t* last, uint16_t seq) {
  // The subtraction is done in 32-bit unsigned arithmetic, so it equals 1 only when seq is exactly
  // one past *last; the wrap from 65535 to 0 is handled separately.
  if (static_cast<uint32_t>(seq) - *last == 1u) {
    ++*last;
    return true;
  }
  // A stored 0 counts as none seen, so any seq is accepted and stored.
  if (*last == 0) {
    *last = seq;
    return true;
  }
  if (*last == 65535 && seq == 0) {
    *last = 0;
    return true;
  }
  *last = seq;
  return false;
}

bool FrameSink::Append(const uint8_t* p, size_t n) {
  // Compared without adding, so len + n cannot wrap; on failure nothing is written and len is
  // unchanged.
  if (n > cap || len > cap - n) return false;
  if (n > 0) memcpy(data + len, p, n);
  len += n;
  return true;
}

bool FrameSink::AppendStartCode() { return Append(kStartCode, sizeof(kStartCode)); }

// ---- H.264 ----

bool H264TypeAssembled(uint8_t t) {
  // Single NAL types 1 and 5 to 9 plus the aggregation kinds 24 and 28 give true; every other type
  // gives false.
  switch (t) {
    case 1: case 5: case 6: case 7: case 8: case 9: case 24: case 28:
      return true;
    default:
      return false;
  }
}

Depack ClassifyH264(const uint8_t* payload, size_t len, H264Packet* out) {
  if (len < 1) return Depack::kMalformed;
  *out = H264Packet{};
  const uint8_t t = payload[0] & 0x1F;
  if (t >= 1 && t < 24) {
    out->kind = 0;
    out->nal_type = t;
    out->es_offset = 1;
    return Depack::kOk;
  }
  if (t == 24) {
    out->kind = 24;
    out->nal_type = 24;
    out->es_offset = 1;
    return Depack::kOk;
  }
  if (t == 28) {
    if (len < 2) return Depack::kMalformed;
    out->kind = 28;
    out->start = payload[1] >> 7;
    out->end = (payload[1] >> 6) & 1;
    out->nal_type = payload[1] & 0x1F;
    // F and NRI come from the FU indicator and the type from the FU header: indicator 0x7C and
    // header 0x85 give 0x65, a start fragment.
    out->rebuilt_header = static_cast<uint8_t>((payload[0] & 0xE0) | (payload[1] & 0x1F));
    out->es_offset = 2;
    return Depack::kOk;
  }
  // Types 0, 25 to 27 and 29 to 31 come back ignored, with kind set to the type.
  out->kind = t;
  out->nal_type = t;
  return Depack::kIgnored;
}

Depack AppendH264(const H264Packet& p, const uint8_t* payload, size_t len, FrameSink* sink) {
  // An empty sink means a new frame, so the previous frame's key flag is dropped.
  if (sink->len == 0) sink->key_seen = false;
  switch (p.kind) {
    case 0:
      if (!sink->AppendStartCode() || !sink->Append(payload, len)) return Depack::kOverflow;
      if (H264IsKeyNal(p.nal_type)) sink->key_seen = true;
      return Depack::kOk;
    case 24: {
      // Check every unit before appending any, so a bad packet leaves the frame as it was.
      size_t pos = p.es_offset;
      // Each unit is a 2-byte size and its bytes; a single byte left over at the end is skipped.
      while (len - pos >= 2) {
        const size_t n = Be16(payload + pos);
        if (n > len - pos - 2) return Depack::kMalformed;
        pos += 2 + n;
      }
      pos = p.es_offset;
      while (len - pos >= 2) {
        const size_t n = Be16(payload + pos);
        pos += 2;
        if (n > 0) {
          if (!sink->AppendStartCode() || !sink->Append(payload + pos, n)) return Depack::kOverflow;
          if (H264IsKeyNal(payload[pos] & 0x1F)) sink->key_seen = true;
        }
        pos += n;
      }
      return Depack::kOk;
    }
    case 28:
      // Only a start fragment writes the start code and rebuilt header; middle and end fragments
      // add data only.
      if (p.start) {
        if (!sink->AppendStartCode() || !sink->Append(&p.rebuilt_header, 1)) return Depack::kOverflow;
      }
      // A non-start fragment on an empty sink means its start was lost; nothing is appended.
      if (sink->len == 0) return Depack::kLostStart;
      if (!sink->Append(payload + p.es_offset, len - p.es_offset)) return Depack::kOverflow;
      if (H264IsKeyNal(p.nal_type)) sink->key_seen = true;
      return Depack::kOk;
    default:
      return Depack::kIgnored;
  }
}

// ---- H.265 ----

Depack ClassifyH265(const uint8_t* payload, size_t len, H265Packet* out) {
  if (len < 2) return Depack::kMalformed;
  *out = H265Packet{};
  // The H.265 type is bits 1 to 6 of the first header byte.
  const uint8_t t = (payload[0] & 0x7E) >> 1;
  if (t == 49) {
    if (len < 3) return Depack::kMalformed;
    out->kind = 49;
    out->start = payload[2] >> 7;
    out->end = (payload[2] >> 6) & 1;
    out->nal_type = payload[2] & 0x3F;
    // Mask 0x81 keeps the F bit and the top layer-id bit, and the FU type is put between them; the
    // second byte is copied unchanged.
    out->rebuilt_header[0] = static_cast<uint8_t>((payload[0] & 0x81) | (out->nal_type << 1));
    out->rebuilt_header[1] = payload[1];
    out->es_offset = 3;
    return Depack::kOk;
  }
  out->nal_type = t;
  if (t == 48) {
    out->kind = 48;
    out->es_offset = 2;
    return Depack::kOk;
  }
  // Types 50 and above are ignored; all types below 48 are single NAL units.
  if (t >= 50) {
    out->kind = t;
    return Depack::kIgnored;
  }
  out->kind = 0;
  out->es_offset = 2;
  return Depack::kOk;
}

Depack AppendH265(const H265Packet& p, const uint8_t* payload, size_t len, FrameSink* sink) {
  if (sink->len == 0) sink->key_seen = false;
  switch (p.kind) {
    case 0:
      if (!sink->AppendStartCode() || !sink->Append(payload, len)) return Depack::kOverflow;
      if (H265IsIrap(p.nal_type)) sink->key_seen = true;
      return Depack::kOk;
    case 48: {
      size_t pos = p.es_offset;
      size_t units = 0;
      while (len - pos >= 2) {
        const size_t n = Be16(payload + pos);
        if (n < 2 || n > len - pos - 2) return Depack::kMalformed;  // a unit has a 2-byte header
        pos += 2 + n;
        ++units;
      }
      // Unlike STAP-A, an aggregation packet must hold at least one unit and end exactly at the
      // last one, so the second pass can loop on pos < len.
      if (units == 0 || pos != len) return Depack::kMalformed;
      pos = p.es_offset;
      while (pos < len) {
        const size_t n = Be16(payload + pos);
        pos += 2;
        if (!sink->AppendStartCode() || !sink->Append(payload + pos, n)) return Depack::kOverflow;
        if (H265IsIrap((payload[pos] & 0x7E) >> 1)) sink->key_seen = true;
        pos += n;
      }
      return Depack::kOk;
    }
    case 49:
      if (p.start) {
        if (!sink->AppendStartCode() || !sink->Append(p.rebuilt_header, 2)) return Depack::kOverflow;
      }
      if (sink->len == 0) return Depack::kLostStart;
      if (!sink->Append(payload + p.es_offset, len - p.es_offset)) return Depack::kOverflow;
      if (H265IsIrap(p.nal_type)) sink->key_seen = true;
      return Depack::kOk;
    default:
      return Depack::kIgnored;
  }
}

// ---- RTP/JPEG ----

Depack ParseRtpJpegHeader(const uint8_t* payload, size_t len, RtpJpegHeader* out) {
  if (len < 8) return Depack::kMalformed;
  *out = RtpJpegHeader{};
  out->type_dependent = payload[0];
  // Width and height are in 8-pixel units: a byte of 80 gives 640.
  out->fragment_offset = Be24(payload + 1);
  out->type = payload[4];
  out->q = payload[5];
  out->width = static_cast<uint16_t>(payload[6] * 8);
  out->height = static_cast<uint16_t>(payload[7] * 8);
  size_t pos = 8;
  // Types 64 to 127 carry a 4-byte restart header; only the interval is kept.
  if (out->type >= 64 && out->type <= 127) {
    if (len - pos < 4) return Depack::kMalformed;
    out->restart_interval = Be16(payload + pos);
    pos += 4;  // interval, F, L and restart count
  }
  if (out->q >= 128 && out->fragment_offset == 0) {
    if (len - pos < 4) return Depack::kMalformed;
    const uint8_t precision = payload[pos + 1];
    const size_t qlen = Be16(payload + pos + 2);
    pos += 4;
    if (qlen > len - pos) return Depack::kMalformed;
    // Two 8-bit tables (luma, chroma) is what a 3-component baseline header takes.
    if ((precision & 0x03) != 0 || qlen < 128) {
      return Depack::kUnsupported;
    }
    // Both pointers point into the packet, so they are valid only as long as the caller's packet
    // buffer is.
    out->luma_table = payload + pos;
    out->chroma_table = payload + pos + 64;
    pos += qlen;
  }
  out->data_offset = pos;
  return Depack::kOk;
}

Depack AppendJpeg(const RtpJpegHeader& h, const uint8_t* payload, size_t len, const JpegRules& rules,
                  FrameSink* sink, size_t* header_len) {
  const size_t data_len = len - h.data_offset;
  if (h.fragment_offset == 0) {
    // Restart types map back to 0 or 1; only these two base types are built.
    const int base_type = h.type >= 64 ? h.type - 64 : h.type;
    if (base_type > 1 || h.width == 0 || h.height == 0) return Depack::kUnsupported;
    // MakeHeaders writes straight into sink->data, outside Append's bound, so the capacity is
    // checked first.
    if (sink->cap < RTP_JPEG_MAX_HEADER_LEN) return Depack::kOverflow;
    unsigned char lqt[64];
    unsigned char cqt[64];
    if (h.luma_table != nullptr) {
      memcpy(lqt, h.luma_table, 64);
      memcpy(cqt, h.chroma_table, 64);
    } else if (h.q >= 128) {
      return Depack::kUnsupported;  // tables announced but not in this frame
    } else {
      MakeTables(h.q + rules.q_offset, lqt, cqt);
    }
    const int type = rules.forced_type >= 0 ? rules.forced_type : base_type;
    const int n = MakeHeaders(sink->data, type, h.width, h.height, lqt, cqt, h.restart_interval);
    if (n <= 0) return Depack::kMalformed;
    // Setting len instead of appending drops any partial frame, so each first fragment starts a
    // fresh frame.
    sink->len = static_cast<size_t>(n);
    *header_len = sink->len;
    sink->key_seen = true;
  } else {
    // Fragments are placed by offset: anything but the next one means a loss.
    if (sink->len == 0 || sink->len < *header_len || sink->len - *header_len != h.fragment_offset) {
      return Depack::kLostStart;
    }
  }
  if (!sink->Append(payload + h.data_offset, data_len)) return Depack::kOverflow;
  return Depack::kOk;
}

Depack FinishJpeg(FrameSink* sink) {
  // EOI is added only when the data does not already end with FF D9.
  if (sink->len >= 2 && sink->data[sink->len - 2] == 0xFF && sink->data[sink->len - 1] == 0xD9) {
    return Depack::kOk;
  }
  static constexpr uint8_t kEoi[2] = {0xFF, 0xD9};
  return sink->Append(kEoi, 2) ? Depack::kOk : Depack::kOverflow;
}

}  // namespace pelora::media
