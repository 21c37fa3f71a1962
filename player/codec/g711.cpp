/*
 * Expands G.711 bytes one at a time into 16-bit linear samples, using A-law or u-law as chosen by
 * the law argument.
 */
#include "player/codec/g711.h"

namespace {

short Alaw(unsigned char a) {
  a ^= 0x55;  // even bits are inverted on the wire
  int t = (a & 0x0f) << 4;
  const int seg = (a & 0x70) >> 4;
  if (seg == 0) {
    t += 8;
  } else {
    // Input 0xF6 becomes 0xA3 after the XOR, giving seg 2 and t = 3 << 4 = 48. Then (48 + 0x108)
    // << 1 = 624, which stays positive because bit 7 is set.
    t = (t + 0x108) << (seg - 1);
  }
  return static_cast<short>((a & 0x80) ? t : -t);
}

short Ulaw(unsigned char u) {
  u = static_cast<unsigned char>(~u);
  int t = ((u & 0x0f) << 3) + 0x84;
  t <<= (u & 0x70) >> 4;
  return static_cast<short>((u & 0x80) ? (0x84 - t) : (t - 0x84));
}

}  // namespace

extern "C" int G711Decoder(const unsigned char* in, int len, short* out, uint32_t* out_len, int law) {
  if (in == nullptr || out == nullptr || out_len == nullptr) return -1;
  if (len < 0) return -4;
  if (law != G711_LAW_ALAW && law != G711_LAW_ULAW) {
    *out_len = 0;
    return -2;
  }
  if (law == G711_LAW_ALAW) {
    for (int i = 0; i < len; ++i) out[i] = Alaw(in[i]);
  } else {
    for (int i = 0; i < len; ++i) out[i] = Ulaw(in[i]);
  }
  *out_len = static_cast<uint32_t>(len) * 2u;
  return 0;
}
