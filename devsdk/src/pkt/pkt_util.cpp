/*
 * Computes the MPEG-2 CRC-32 and writes 33-bit timestamps in the 5-byte PES layout; the program
 * stream packer uses both.
 */
#include "devsdk/src/pkt/sdk_frame_head.h"

namespace pelora::devsdk::pkt {
namespace {

struct CrcTable {
  uint32_t v[256];
  constexpr CrcTable() : v{} {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i << 24;
      for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
      v[i] = c;
    }
  }
};
constexpr CrcTable kCrc;

}  // namespace

// Starts from all ones and processes bits MSB-first, with no final inversion.
uint32_t Crc32Mpeg(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) c = (c << 8) ^ kCrc.v[((c >> 24) ^ p[i]) & 0xFF];
  return c;
}

// Bits 32–30, 29–15 and 14–0 of t go into q[0], q[1..2] and q[3..4], each group followed by a
// marker bit of 1. The prefix fills the high nibble of q[0].
void PutTimestamp(uint8_t* q, uint8_t prefix, uint64_t t) {
  q[0] = static_cast<uint8_t>((prefix << 4) | (((t >> 30) & 0x07) << 1) | 1);
  q[1] = static_cast<uint8_t>(t >> 22);
  q[2] = static_cast<uint8_t>((((t >> 15) & 0x7F) << 1) | 1);
  q[3] = static_cast<uint8_t>(t >> 7);
  q[4] = static_cast<uint8_t>(((t & 0x7F) << 1) | 1);
}

}  // namespace pelora::devsdk::pkt
