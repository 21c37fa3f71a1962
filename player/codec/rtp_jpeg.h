// JPEG header rebuild for RTP/JPEG (RFC 2435): the receiver gets only scan
// data and an 8-byte main header, so it writes a full JFIF header in front of
// the first fragment. Shared by the player and the device SDK.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Bytes MakeHeaders writes at most (623, or 629 with a DRI segment).
#define RTP_JPEG_MAX_HEADER_LEN 629

// Fills both 64-entry quantisation tables (zig-zag order) for quality q
// (clamped to 1..99).
void MakeTables(int q, unsigned char* lqt, unsigned char* cqt);

// Writes SOI..SOS for a frame of `type` (0: 4:2:2, otherwise 4:2:0) and the
// size in pixels; a DRI segment when the low 16 bits of `dri` are non-zero.
// `p` must hold RTP_JPEG_MAX_HEADER_LEN bytes. Returns the header length, or
// 0 for a NULL argument.
int MakeHeaders(unsigned char* p, int type, int w, int h, const unsigned char* lqt,
                const unsigned char* cqt, int dri);

// Segment writers; each returns the position after what it wrote.
unsigned char* MakeQuantHeader(unsigned char* p, const unsigned char* qt, int table_no);
unsigned char* MakeHuffmanHeader(unsigned char* p, const unsigned char* codelens, int ncodes,
                                 const unsigned char* symbols, int nsymbols, int table_no,
                                 int table_class);
unsigned char* MakeDRIHeader(unsigned char* p, unsigned short dri);

#ifdef __cplusplus
}
#endif
