// Stateless RTP depacketising shared by the player's and the device SDK's
// assemblers: RTP header (RFC 3550, CSRCs, extension, padding), H.264
// (RFC 6184: single NAL, STAP-A, FU-A), H.265 (RFC 7798: single NAL, AP, FU)
// and RTP/JPEG (RFC 2435: main, restart and quantisation-table headers).
//
// Every length and offset read from a packet is checked here in size_t; the
// callers only map the status to their own codes and log texts.
//
// Per packet an assembler does: ParseRtpHeader; map the payload type to its
// own frame code; AdvanceSequence on its per-code counter (also for packets it
// skips); on a new time stamp empty its FrameSink; Classify*/Append* (or
// ParseRtpJpegHeader/AppendJpeg with its JpegRules); on the marker the frame
// is complete, key when the marker packet's unit is key or sink.key_seen.
// module_rtp.cpp is the player's assembler built this way.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace pelora::media {

enum class Depack {
  kOk,         // appended (or parsed)
  kIgnored,    // usable RTP but nothing to append (unsupported unit kind)
  kMalformed,  // a length or field does not fit the packet
  kOverflow,   // the frame buffer cannot take the bytes
  kLostStart,  // a fragment whose start was never appended
  kUnsupported // valid but not handled (e.g. 16-bit JPEG tables): drop cleanly
};

struct RtpHeader {
  size_t header_len = 0;   // 12 + CSRCs + extension
  size_t payload_end = 0;  // packet length minus padding
  uint16_t seq = 0;
  uint8_t marker = 0;
  uint8_t payload_type = 0;
  uint32_t timestamp = 0;
  bool has_ext_word = false;  // extension with at least one data word
  uint32_t ext_word = 0;      // its first data word
};

// false when `pkt` is not RTP version 2 or a length runs past the packet.
bool ParseRtpHeader(const uint8_t* pkt, size_t len, RtpHeader* out);

// RTP sequence continuity: `last` is 0 until the first packet. Returns false
// on a gap (and sets last to seq).
bool AdvanceSequence(uint16_t* last, uint16_t seq);

// A frame being assembled in a caller-owned buffer.
struct FrameSink {
  uint8_t* data;
  size_t cap;
  size_t len;
  bool key_seen;  // a key NAL unit was appended since len was 0
  bool Append(const uint8_t* p, size_t n);
  bool AppendStartCode();
};

// ---- H.264 ----
struct H264Packet {
  uint8_t kind = 0;      // 0 single NAL unit, 24 STAP-A, 28 FU-A, else unsupported
  uint8_t nal_type = 0;  // the unit's type, the fragmented unit's type for FU-A
  uint8_t start = 0, end = 0;
  uint8_t rebuilt_header = 0;  // FU-A: F|NRI of the indicator, type of the FU header
  size_t es_offset = 0;        // first byte to copy, relative to the payload
};
// kMalformed for an empty payload or an FU-A shorter than 2 bytes; kIgnored
// for unit kinds the assembler does not take (STAP-B, MTAP, FU-B, reserved).
Depack ClassifyH264(const uint8_t* payload, size_t len, H264Packet* out);
// Types the player assembles: 1, 5, 6, 7, 8, 9 and the aggregates 24, 28.
bool H264TypeAssembled(uint8_t nal_type);
inline bool H264IsKeyNal(uint8_t t) { return t == 5; }
Depack AppendH264(const H264Packet& p, const uint8_t* payload, size_t len, FrameSink* sink);

// ---- H.265 ----
struct H265Packet {
  uint8_t kind = 0;  // 0 single NAL unit, 48 aggregation packet, 49 fragmentation unit
  uint8_t nal_type = 0;
  uint8_t start = 0, end = 0;
  uint8_t rebuilt_header[2] = {0, 0};
  size_t es_offset = 0;
};
// kMalformed for a payload shorter than its headers; kIgnored for PACI (50)
// and reserved types 51..63.
Depack ClassifyH265(const uint8_t* payload, size_t len, H265Packet* out);
inline bool H265IsIrap(uint8_t t) { return t >= 16 && t <= 21; }
// AP units carry no DONL (sprop-max-don-diff 0, as every sender here uses).
Depack AppendH265(const H265Packet& p, const uint8_t* payload, size_t len, FrameSink* sink);

// ---- RTP/JPEG ----
struct RtpJpegHeader {
  uint8_t type_dependent = 0;
  uint32_t fragment_offset = 0;
  uint8_t type = 0;  // as sent (64..127 carry a restart header)
  uint8_t q = 0;
  uint16_t width = 0, height = 0;  // pixels
  uint16_t restart_interval = 0;
  const uint8_t* luma_table = nullptr;  // in-band tables (Q >= 128, first fragment)
  const uint8_t* chroma_table = nullptr;
  size_t data_offset = 0;  // scan data, relative to the payload
};
Depack ParseRtpJpegHeader(const uint8_t* payload, size_t len, RtpJpegHeader* out);

struct JpegRules {
  int q_offset = 0;     // added to Q before building tables (0: Q as sent)
  int forced_type = -1; // -1: the header's type (0 or 1) decides the sampling
};
// Appends one fragment. The first (offset 0) writes the JFIF header first and
// stores its length in *header_len; later fragments must continue exactly
// where the frame stands, else kLostStart.
Depack AppendJpeg(const RtpJpegHeader& h, const uint8_t* payload, size_t len, const JpegRules& rules,
                  FrameSink* sink, size_t* header_len);
// Adds the end-of-image marker when the sender left it out.
Depack FinishJpeg(FrameSink* sink);

}  // namespace pelora::media
