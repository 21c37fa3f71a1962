// Helpers the converters share (not part of the interface).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "devsdk/src/pkt/drv_convert.h"

namespace pelora::devsdk::pkt {

// The packing side of program stream over RTP.
struct PsPacker {
  uint8_t buf[DRV_PS_PACKET_BUF];
  uint16_t seq;  // of the last packet written; the first packet is 1
};

// Data bytes a frame buffer must keep free before a piece is handed out.
constexpr uint32_t kPieceRoom = 8192;
// Capacity of the internal output buffer (header included).
constexpr uint32_t kInternalCap = 8192;

// Picks the output buffer of a frame-target call: the caller's when it is
// given with a capacity of at least `min_cap`, else the converter's own.
// Bounded so that a piece's length fits the header's 16-bit field. A frame
// in progress in another buffer is dropped and the stream waits for a key
// frame, as after a loss. Clears the out parameters.
void SelectOutput(DRV_CONVERT_S* c, uint8_t** out, uint32_t* len, uint32_t min_cap);

// Free data bytes of the output buffer.
inline uint32_t Room(const DRV_CONVERT_S* c) { return c->u32OutCap - SDK_FRAME_HEAD_LEN - c->u32Fill; }
inline uint8_t* DataEnd(DRV_CONVERT_S* c) { return c->pu8Out + SDK_FRAME_HEAD_LEN + c->u32Fill; }

// Hands the output buffer out as the next piece: piece number plus one,
// length, header copied in front, fill emptied, first-piece bit cleared.
void HandOutPiece(DRV_CONVERT_S* c, uint8_t** out, uint32_t* len);

// 16-bit RTP sequence check: true on a gap; remembers `seq`.
inline bool SequenceGap(DRV_CONVERT_S* c, uint16_t seq) {
  const bool gap = static_cast<uint16_t>(c->u16LastSeq + 1) != seq;
  c->u16LastSeq = seq;
  return gap;
}

struct RtpPacket {
  const uint8_t* payload;
  size_t len;
  uint32_t timestamp;
  uint16_t seq;
  bool marker;
  uint8_t payload_type;
};
// An RTP packet's payload and fields (CSRCs, extension and padding bounded);
// false for a bad header or an empty payload.
bool ReadRtp(const uint8_t* pkt, uint32_t len, RtpPacket* out);

}  // namespace pelora::devsdk::pkt
