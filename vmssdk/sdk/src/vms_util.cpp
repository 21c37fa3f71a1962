/*
 * Thin ns_NetSDK wrappers over MD5 routines, a sleep through the shared clock, and a mapping from
 * cloud result codes to SDK error codes.
 */
#include "vmssdk/sdk/src/vms_util.h"

#include "common/clock.h"

namespace ns_NetSDK {

void MD5Init(MD5_CTX* ctx) { MD5_Init(ctx); }
void MD5Update(MD5_CTX* ctx, const unsigned char* data, uint32_t len) { MD5_Update(ctx, data, len); }
void MD5Final(unsigned char digest[16], MD5_CTX* ctx) { MD5_Final(digest, ctx); }
void MD5Digest(const unsigned char* data, uint32_t len, unsigned char digest[16]) { MD5_Calc(data, len, digest); }
void MD5HexDigest(const unsigned char* data, uint32_t len, char out[33]) { MD5_CalcHex(data, len, out); }

void SleepMs(int64_t ms) { pelora::clock().sleep_ms(ms); }

// Only three result codes map to fixed errors; any other result, including zero, gives -1.
int CloudResultToError(int result) {
  switch (result) {
    case 15: return 104;
    case 16: return 34;
    case 18: return 19;
    default: return -1;
  }
}

}  // namespace ns_NetSDK
