// H.265 sequence parameter set reader: picture size, profile and level from
// the SPS at the front of an access unit, used to size the H.265 decoder.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BITS_READER_S {
  const unsigned char* pucData;  // SPS payload after its 2-byte NAL header
  uint32_t uiSize;
  uint32_t uiPos;       // next byte to fetch
  uint32_t uiZeroRun;   // zero bytes fetched in a row
  int32_t iCurByte;
  int32_t iBitsLeft;
  int32_t iWidth;       // results
  int32_t iHeight;
  int32_t iProfileIdc;
  int32_t iLevelIdc;
} BITS_READER_S;

// Next payload byte with emulation-prevention bytes (00 00 03) removed; 0 at the end.
uint32_t BITS_ReadByte(BITS_READER_S* reader);
uint32_t BITS_ReadBit(BITS_READER_S* reader);
// Up to 32 bits (of a longer field only the last 32 remain).
uint32_t BITS_ReadBits(BITS_READER_S* reader, uint32_t n);
uint32_t BITS_ReadUE(BITS_READER_S* reader);

// 1 when an SPS was found and read and its luma and chroma bit depths are
// equal; 0 otherwise. Size, profile and level are in `reader` once read.
int H265_ParseSPS(const unsigned char* data, uint32_t len, BITS_READER_S* reader);

#ifdef __cplusplus
}
#endif
