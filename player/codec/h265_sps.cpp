/*
 * Parses the start of the first H.265 SPS in an Annex-B buffer with a bit reader that unescapes
 * emulation-prevention bytes as it goes and yields zero bits past the end. H265_ParseSPS points
 * the reader at the SPS payload and stores profile, level, width and height in it. It returns 1
 * only when luma and chroma bit depths match, and 0 on any rejection.
 */
#include "player/codec/h265_sps.h"

#include <string.h>

extern "C" uint32_t BITS_ReadByte(BITS_READER_S* r) {
  // Past the end it returns 0 without advancing, so later reads see zero bits.
  if (r->uiPos >= r->uiSize) return 0;
  const unsigned char b = r->pucData[r->uiPos++];
  if (b != 0) {
    r->uiZeroRun = 0;
    return b;
  }
  ++r->uiZeroRun;
  // 00 00 03: the 03 is an emulation-prevention byte, not payload.
  if (r->uiZeroRun == 2 && r->uiPos < r->uiSize && r->pucData[r->uiPos] == 0x03) {
    ++r->uiPos;
    r->uiZeroRun = 0;
  }
  return 0;
}

extern "C" uint32_t BITS_ReadBit(BITS_READER_S* r) {
  if (r->iBitsLeft <= 0) {
    r->iCurByte = static_cast<int32_t>(BITS_ReadByte(r));
    r->iBitsLeft = 8;
  }
  --r->iBitsLeft;
  // Bits come out most significant first from the byte held in iCurByte.
  return (static_cast<uint32_t>(r->iCurByte) >> r->iBitsLeft) & 1u;
}

extern "C" uint32_t BITS_ReadBits(BITS_READER_S* r, uint32_t n) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; ++i) v = (v << 1) | BITS_ReadBit(r);
  return v;
}

extern "C" uint32_t BITS_ReadUE(BITS_READER_S* r) {
  uint32_t zeros = 0;
  // Once input runs out the loop ends, and BITS_ReadBits then reads the remaining bits as zeros.
  while (r->uiPos < r->uiSize || r->iBitsLeft > 0) {
    if (BITS_ReadBit(r) != 0) break;
    ++zeros;
    // A run this long is no valid ue(v) of an SPS; stop before 2^n overflows.
    if (zeros >= 32) return 0xffffffffu;
  }
  if (zeros == 0) return 0;
  return BITS_ReadBits(r, zeros) + ((1u << zeros) - 1u);
}

extern "C" int H265_ParseSPS(const unsigned char* data, uint32_t len, BITS_READER_S* r) {
  if (data == nullptr || r == nullptr || len < 20) return 0;
  bool found = false;
  for (uint32_t i = 0; i + 3 < len; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    const unsigned char h = data[i + 3];
    if (h == 0x42) {
      // 0x42 is the first header byte of type 33. The payload starts five bytes on, past the
      // 3-byte start code and the 2-byte header.
      if (static_cast<uint64_t>(i) + 5 > len) return 0;
      // Resets the whole reader, so outputs not reached stay 0.
      memset(r, 0, sizeof(*r));
      r->pucData = data + i + 5;
      r->uiSize = len - (i + 5);
      found = true;
      break;
    }
    // 0x02 and 0x26 are NAL types 1 and 19.
    if (h == 0x02 || h == 0x26) return 0;  // a slice before any SPS
  }
  if (!found) return 0;

  BITS_ReadBits(r, 4);  // sps_video_parameter_set_id
  const uint32_t max_sub_layers_minus1 = BITS_ReadBits(r, 3);
  if (max_sub_layers_minus1 > 6) return 0;
  BITS_ReadBits(r, 1);  // sps_temporal_id_nesting_flag

  // profile_tier_level
  BITS_ReadBits(r, 2);
  BITS_ReadBits(r, 1);
  r->iProfileIdc = static_cast<int32_t>(BITS_ReadBits(r, 5));
  BITS_ReadBits(r, 32);
  BITS_ReadBits(r, 4);
  // These 44 bits together with the fields before them and the 8-bit level make the 96 general
  // bits.
  BITS_ReadBits(r, 44);
  r->iLevelIdc = static_cast<int32_t>(BITS_ReadBits(r, 8));
  bool profile_present[8] = {};
  bool level_present[8] = {};
  for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
    profile_present[i] = BITS_ReadBit(r) != 0;
    level_present[i] = BITS_ReadBit(r) != 0;
  }
  if (max_sub_layers_minus1 > 0) {
    for (uint32_t i = max_sub_layers_minus1; i < 8; ++i) BITS_ReadBits(r, 2);
  }
  for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
    if (profile_present[i]) {
      BITS_ReadBits(r, 2 + 1 + 5);
      BITS_ReadBits(r, 32);
      BITS_ReadBits(r, 4);
      BITS_ReadBits(r, 44);
    }
    if (level_present[i]) BITS_ReadBits(r, 8);
  }

  if (BITS_ReadUE(r) > 15) return 0;  // sps_seq_parameter_set_id
  const uint32_t chroma_format_idc = BITS_ReadUE(r);
  if (chroma_format_idc > 3) return 0;
  if (chroma_format_idc == 3) BITS_ReadBit(r);  // separate_colour_plane_flag
  r->iWidth = static_cast<int32_t>(BITS_ReadUE(r));
  r->iHeight = static_cast<int32_t>(BITS_ReadUE(r));
  if (BITS_ReadBit(r) != 0) {  // conformance_window_flag
    for (int i = 0; i < 4; ++i) BITS_ReadUE(r);
  }
  const uint32_t luma_minus8 = BITS_ReadUE(r);
  const uint32_t chroma_minus8 = BITS_ReadUE(r);
  return luma_minus8 == chroma_minus8 ? 1 : 0;
}
