// MD5 (RFC 1321) under the VMS SDK's names, a millisecond sleep on the
// process clock and the translation of cloud result codes. The digest is the
// stream player's, which the device SDK shares too.
#pragma once

#include <cstdint>

#include "player/rm/rm_md5.h"

namespace ns_NetSDK {

using MD5_CTX = MD5_CONTEXT_S;

void MD5Init(MD5_CTX* ctx);
void MD5Update(MD5_CTX* ctx, const unsigned char* data, uint32_t len);
// Writes the digest, then clears the whole context.
void MD5Final(unsigned char digest[16], MD5_CTX* ctx);
void MD5Digest(const unsigned char* data, uint32_t len, unsigned char digest[16]);
// 32 lower-case hex characters and a NUL: `out` holds 33 bytes.
void MD5HexDigest(const unsigned char* data, uint32_t len, char out[33]);

// Sleeps `ms` milliseconds of the process clock.
void SleepMs(int64_t ms);

// A cloud reply's non-zero "result" as an SDK code: 15 -> 104, 16 -> 34,
// 18 -> 19, anything else -1.
int CloudResultToError(int result);

}  // namespace ns_NetSDK
