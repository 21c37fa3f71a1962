// The device SDK's SHA-1 (FIPS 180-1), which the ONVIF UsernameToken digest
// is computed with: reset, input in pieces, result. The message length is
// counted in bits in two 32-bit halves; a count that overflows, or input
// after the result was taken, marks the context corrupted.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define SHA1_HASH_SIZE 20

struct SHA1Context {
  uint32_t Intermediate_Hash[SHA1_HASH_SIZE / 4];
  uint32_t Length_Low;
  uint32_t Length_High;
  int32_t Message_Block_Index;
  uint8_t Message_Block[64];
  int32_t Computed;
  int32_t Corrupted;
};

extern "C" {

void SHA1Reset(SHA1Context* pstContext);
void SHA1Input(SHA1Context* pstContext, const uint8_t* pbyData, size_t ulLen);
// 1 with the digest (five words big-endian) in pbyDigest; 0 for a corrupted
// context. Pads once; later calls give the same digest.
int32_t SHA1Result(SHA1Context* pstContext, uint8_t pbyDigest[SHA1_HASH_SIZE]);

}  // extern "C"
