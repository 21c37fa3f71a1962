// SHA-1 of FIPS 180-1 (see sdk_sha1.h).
#include "devsdk/src/soap/sdk_sha1.h"

#include <cstring>

namespace {

uint32_t rol(uint32_t v, int bits) { return (v << bits) | (v >> (32 - bits)); }

void process_block(SHA1Context* c) {
  static const uint32_t K[] = {0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xCA62C1D6u};
  uint32_t W[80];
  for (int t = 0; t < 16; t++)
    W[t] = static_cast<uint32_t>(c->Message_Block[t * 4]) << 24 | static_cast<uint32_t>(c->Message_Block[t * 4 + 1]) << 16 |
           static_cast<uint32_t>(c->Message_Block[t * 4 + 2]) << 8 | c->Message_Block[t * 4 + 3];
  for (int t = 16; t < 80; t++) W[t] = rol(W[t - 3] ^ W[t - 8] ^ W[t - 14] ^ W[t - 16], 1);
  uint32_t A = c->Intermediate_Hash[0], B = c->Intermediate_Hash[1], C = c->Intermediate_Hash[2],
           D = c->Intermediate_Hash[3], E = c->Intermediate_Hash[4];
  for (int t = 0; t < 80; t++) {
    uint32_t f;
    if (t < 20) {
      f = (B & C) | (~B & D);
    } else if (t < 40 || t >= 60) {
      f = B ^ C ^ D;
    } else {
      f = (B & C) | (B & D) | (C & D);
    }
    const uint32_t temp = rol(A, 5) + f + E + W[t] + K[t / 20];
    E = D;
    D = C;
    C = rol(B, 30);
    B = A;
    A = temp;
  }
  c->Intermediate_Hash[0] += A;
  c->Intermediate_Hash[1] += B;
  c->Intermediate_Hash[2] += C;
  c->Intermediate_Hash[3] += D;
  c->Intermediate_Hash[4] += E;
  c->Message_Block_Index = 0;
}

void pad(SHA1Context* c) {
  c->Message_Block[c->Message_Block_Index++] = 0x80;
  if (c->Message_Block_Index > 56) {
    while (c->Message_Block_Index < 64) c->Message_Block[c->Message_Block_Index++] = 0;
    process_block(c);
  }
  while (c->Message_Block_Index < 56) c->Message_Block[c->Message_Block_Index++] = 0;
  for (int i = 0; i < 4; i++) {
    c->Message_Block[56 + i] = static_cast<uint8_t>(c->Length_High >> (24 - 8 * i));
    c->Message_Block[60 + i] = static_cast<uint8_t>(c->Length_Low >> (24 - 8 * i));
  }
  process_block(c);
}

}  // namespace

extern "C" {

void SHA1Reset(SHA1Context* pstContext) {
  std::memset(pstContext, 0, sizeof *pstContext);
  pstContext->Intermediate_Hash[0] = 0x67452301u;
  pstContext->Intermediate_Hash[1] = 0xEFCDAB89u;
  pstContext->Intermediate_Hash[2] = 0x98BADCFEu;
  pstContext->Intermediate_Hash[3] = 0x10325476u;
  pstContext->Intermediate_Hash[4] = 0xC3D2E1F0u;
}

void SHA1Input(SHA1Context* pstContext, const uint8_t* pbyData, size_t ulLen) {
  if (pstContext == nullptr || ulLen == 0) return;
  if (pbyData == nullptr || pstContext->Computed != 0) {
    pstContext->Corrupted = 1;
    return;
  }
  for (size_t i = 0; i < ulLen && pstContext->Corrupted == 0; i++) {
    pstContext->Message_Block[pstContext->Message_Block_Index++] = pbyData[i];
    pstContext->Length_Low += 8;
    if (pstContext->Length_Low == 0 && ++pstContext->Length_High == 0) pstContext->Corrupted = 1;
    if (pstContext->Message_Block_Index == 64) process_block(pstContext);
  }
}

int32_t SHA1Result(SHA1Context* pstContext, uint8_t pbyDigest[SHA1_HASH_SIZE]) {
  if (pstContext == nullptr || pbyDigest == nullptr || pstContext->Corrupted != 0) return 0;
  if (pstContext->Computed == 0) {
    pad(pstContext);
    std::memset(pstContext->Message_Block, 0, sizeof pstContext->Message_Block);
    pstContext->Length_Low = pstContext->Length_High = 0;
    pstContext->Computed = 1;
  }
  for (int i = 0; i < SHA1_HASH_SIZE; i++)
    pbyDigest[i] = static_cast<uint8_t>(pstContext->Intermediate_Hash[i / 4] >> (24 - 8 * (i % 4)));
  return 1;
}

}  // extern "C"
