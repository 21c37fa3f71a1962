// G.711 A-law and u-law expansion to 16-bit PCM (ITU-T G.711).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define G711_LAW_ALAW 0
#define G711_LAW_ULAW 1

// Expands `len` bytes into `len` samples (2 * len bytes, which `out` must
// hold); *out_len gets the byte count. 0; -1 NULL pointer; -4 negative
// length; -2 unknown law (*out_len 0).
int G711Decoder(const unsigned char* in, int len, short* out, uint32_t* out_len, int law);

#ifdef __cplusplus
}
#endif
