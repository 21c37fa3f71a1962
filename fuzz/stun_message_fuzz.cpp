// STUN replies as the cloud tunnel reads them: one datagram through the
// message decoder and the mapped-address reader; a message that decodes is
// encoded again and the encoding decoded, as a request built from a reply
// would be.
#include <cstdint>
#include <cstdlib>

#include "tunnel/stun/stun.h"

using namespace pelora::stun;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* buf = reinterpret_cast<const char*>(data);
  StunMessage msg;
  if (stunDecodeMessage(buf, static_cast<unsigned>(size), &msg) == 1) {
    char out[kMaxMessage];
    StunAtrString password;
    const unsigned len = stunEncodeMessage(msg, out, sizeof out, password);
    StunMessage again;
    if (len != 0) stunDecodeMessage(out, len, &again);
  }
  char ip[16];
  int port = 0;
  Libcloud_StunParseMappedAddr(buf, static_cast<int>(size), ip, &port);
  return 0;
}
