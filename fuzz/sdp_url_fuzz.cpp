// RTSP URLs (address, port, credentials, session from the URL), percent
// decoding and SDP controls joined to the request URL.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "player/rm/rm_internal.h"
#include "player/rm/rm_shared.h"
#include "player/rm/wqr_rm.h"

namespace {
void quiet(uint32_t, const char*, int, const char*, ...) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string url = in.ConsumeRandomLengthString(4096);
  const std::string control = in.ConsumeRemainingBytesAsString();
  char addr[64];
  uint16_t port = 0;
  RM_ParseRtspUrlAddr(url.c_str(), addr, &port);
  std::string user, password, bare, decoded;
  pelora::rm::split_user_password(url, 255, &user, &password, &bare, &quiet);
  pelora::rm::percent_decode(url, decoded);
  pelora::rm::percent_decode(pelora::rm::percent_encode(control), decoded);
  if (decoded != control) __builtin_trap();  // encoding must round-trip
  pelora::rm::join_control(url, control);
  WQR_RTSP_SESSION_S session{};
  session.request_url = url;
  pelora::rm::parse_user_password(url, session);
  pelora::rm::session_id_from_url(session);
  return 0;
}
