/*
 * Builds the JPEG header that RTP/JPEG leaves out. MakeTables scales the standard luma and chroma
 * quantisation tables for a quality Q and stores them in zig-zag order. MakeHeaders then writes
 * SOI, a fixed JFIF APP0, two DQT segments, an optional DRI, SOF0, four DHT segments and SOS, in
 * that order, into a caller buffer. Each segment writer takes the write position and returns the
 * position after its bytes, so MakeHeaders threads one pointer through them and returns the
 * distance from the start. No writer checks the buffer size, so the caller must supply
 * RTP_JPEG_MAX_HEADER_LEN bytes.
 */
#include "player/codec/rtp_jpeg.h"

namespace {

// ITU-T T.81 Annex K tables K.1 and K.2, natural order.
constexpr unsigned char kLumaQuant[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

constexpr unsigned char kChromaQuant[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Natural index of the i-th coefficient in zig-zag order.
constexpr unsigned char kZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Annex K.3 Huffman tables.
constexpr unsigned char kLumDcCodelens[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr unsigned char kLumDcSymbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// Entry i counts the codes of length i+1 bits. The counts of each table must add up to the size of
// its symbol array, which the static_asserts below check.
constexpr unsigned char kLumAcCodelens[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
constexpr unsigned char kLumAcSymbols[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
    0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
    0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
    0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
    0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
    0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
    0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
constexpr unsigned char kChmDcCodelens[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
constexpr unsigned char kChmDcSymbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr unsigned char kChmAcCodelens[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr unsigned char kChmAcSymbols[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
    0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
    0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
    0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
    0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
    0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
    0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
    0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
    0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// Constexpr, so the table checks below run at compile time.
constexpr int Sum(const unsigned char (&v)[16]) {
  int s = 0;
  for (unsigned char c : v) s += c;
  return s;
}
// MakeHeaders passes 12 and 162 as symbol counts. A codelens table whose counts differed would
// describe symbols the DHT segment does not carry, and these asserts stop that at build time.
static_assert(Sum(kLumDcCodelens) == 12 && Sum(kChmDcCodelens) == 12);
static_assert(Sum(kLumAcCodelens) == 162 && Sum(kChmAcCodelens) == 162);

// Keeps a scaled quantiser in 1..255, the range of an 8-bit DQT entry. For example, Q 99 gives
// scale 2, the entry 10 becomes (20 + 50) / 100 = 0, and it is raised to 1; Q 1 gives scale 5000
// and 121 becomes 6050, lowered to 255.
unsigned char Clamp(int v) { return static_cast<unsigned char>(v < 1 ? 1 : (v > 255 ? 255 : v)); }

}  // namespace

extern "C" void MakeTables(int q, unsigned char* lqt, unsigned char* cqt) {
  if (lqt == nullptr || cqt == nullptr) return;
  // The branch is chosen on q itself, but the arithmetic uses factor (q clamped to 1..99). So q 0
  // or below gives factor 1 and scale 5000, and q 200 gives factor 99 and scale 2.
  int factor = q < 1 ? 1 : (q > 99 ? 99 : q);
  // Worked values: q 50 gives scale 100 and the tables as published (the first luma entry stays
  // 16). q 10 gives 500 (16 becomes (8000 + 50) / 100 = 80). q 90 gives 20 (16 becomes 370 / 100 =
  // 3).
  const int scale = q < 50 ? 5000 / factor : 200 - factor * 2;
  for (int i = 0; i < 64; ++i) {
    // i is a zig-zag position, and kZigzag maps it to the natural index of the Annex K table, so
    // the output is in the zig-zag order a DQT segment stores. The +50 rounds the division to
    // nearest.
    lqt[i] = Clamp((kLumaQuant[kZigzag[i]] * scale + 50) / 100);
    cqt[i] = Clamp((kChromaQuant[kZigzag[i]] * scale + 50) / 100);
  }
}

// Writes a 69-byte DQT segment holding one 8-bit table. table_no lands in the low nibble and the
// precision nibble above it stays 0, so table_no must be 0..15.
extern "C" unsigned char* MakeQuantHeader(unsigned char* p, const unsigned char* qt, int table_no) {
  *p++ = 0xff;
  *p++ = 0xdb;  // DQT
  *p++ = 0;
  *p++ = 67;  // length: 2 + 1 + 64
  *p++ = static_cast<unsigned char>(table_no);
  for (int i = 0; i < 64; ++i) *p++ = qt[i];
  return p;
}

// Writes a DHT segment of 5 + ncodes + nsymbols bytes. The byte after the length packs table_class
// (0 DC, 1 AC) above table_no. The high length byte is always 0, so 3 + ncodes + nsymbols must
// stay within 255; the largest use, an AC table, gives 3 + 16 + 162 = 181.
extern "C" unsigned char* MakeHuffmanHeader(unsigned char* p, const unsigned char* codelens,
                                            int ncodes, const unsigned char* symbols, int nsymbols,
                                            int table_no, int table_class) {
  *p++ = 0xff;
  *p++ = 0xc4;  // DHT
  *p++ = 0;
  *p++ = static_cast<unsigned char>(3 + ncodes + nsymbols);
  *p++ = static_cast<unsigned char>((table_class << 4) | table_no);
  for (int i = 0; i < ncodes; ++i) *p++ = codelens[i];
  for (int i = 0; i < nsymbols; ++i) *p++ = symbols[i];
  return p;
}

// Writes the 6-byte DRI segment: a fixed length of 4, then the restart interval big-endian, so an
// interval of 4 becomes 0x00 0x04.
extern "C" unsigned char* MakeDRIHeader(unsigned char* p, unsigned short dri) {
  *p++ = 0xff;
  *p++ = 0xdd;  // DRI
  *p++ = 0x00;
  *p++ = 0x04;
  *p++ = static_cast<unsigned char>(dri >> 8);
  *p++ = static_cast<unsigned char>(dri & 0xff);
  return p;
}

// Returns 623 without DRI: SOI and APP0 take 20, the two DQT segments 138, SOF0 19, the DHT
// segments 33 + 183 + 33 + 183, and SOS 14. A DRI segment adds 6, giving 629.
extern "C" int MakeHeaders(unsigned char* p, int type, int w, int h, const unsigned char* lqt,
                           const unsigned char* cqt, int dri) {
  // A null argument writes nothing and returns 0, which no real header length can equal.
  if (p == nullptr || lqt == nullptr || cqt == nullptr) return 0;
  unsigned char* const start = p;
  *p++ = 0xff;
  *p++ = 0xd8;  // SOI
  static constexpr unsigned char kApp0[18] = {0xff, 0xe0, 0x00, 0x10, 'J',  'F',  'I',  'F',  0x00,
                                              0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
  for (unsigned char c : kApp0) *p++ = c;
  // Luma is table 0 and chroma table 1; the SOF0 components below select quantisation tables by
  // these numbers.
  p = MakeQuantHeader(p, lqt, 0);
  p = MakeQuantHeader(p, cqt, 1);
  // Only the low 16 bits count, so a dri of 0x10000 writes no DRI segment.
  const unsigned short interval = static_cast<unsigned short>(dri & 0xffff);
  // The DRI segment sits between DQT and SOF0. SOF0 then gives 8-bit precision, height before
  // width and three components. The first component is sampled 2x1 for type 0 (4:2:2) and 2x2
  // otherwise; the other two are 1x1 and use quantisation table 1.
  if (interval != 0) p = MakeDRIHeader(p, interval);
  *p++ = 0xff;
  *p++ = 0xc0;  // SOF0
  *p++ = 0;
  *p++ = 17;
  *p++ = 8;
  *p++ = static_cast<unsigned char>((h >> 8) & 0xff);
  *p++ = static_cast<unsigned char>(h & 0xff);
  *p++ = static_cast<unsigned char>((w >> 8) & 0xff);
  *p++ = static_cast<unsigned char>(w & 0xff);
  *p++ = 3;
  *p++ = 1;
  *p++ = type == 0 ? 0x21 : 0x22;
  *p++ = 0;
  *p++ = 2;
  *p++ = 0x11;
  *p++ = 1;
  *p++ = 3;
  *p++ = 0x11;
  *p++ = 1;
  // DC then AC tables for luma as table 0, then for chroma as table 1. The SOS segment below
  // selects them as 0x00 for component 1 and 0x11 for components 2 and 3.
  p = MakeHuffmanHeader(p, kLumDcCodelens, 16, kLumDcSymbols, 12, 0, 0);
  p = MakeHuffmanHeader(p, kLumAcCodelens, 16, kLumAcSymbols, 162, 0, 1);
  p = MakeHuffmanHeader(p, kChmDcCodelens, 16, kChmDcSymbols, 12, 1, 0);
  p = MakeHuffmanHeader(p, kChmAcCodelens, 16, kChmAcSymbols, 162, 1, 1);
  *p++ = 0xff;
  *p++ = 0xda;  // SOS
  *p++ = 0;
  *p++ = 12;
  *p++ = 3;
  *p++ = 1;
  *p++ = 0x00;
  *p++ = 2;
  *p++ = 0x11;
  *p++ = 3;
  *p++ = 0x11;
  *p++ = 0;
  *p++ = 63;
  *p++ = 0;
  // SOS ends with spectral range 0..63 and no successive approximation, a baseline sequential
  // scan. The entropy-coded data the caller appends follows directly.
  return static_cast<int>(p - start);
}
