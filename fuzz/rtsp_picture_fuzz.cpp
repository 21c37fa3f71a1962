// Pushed pictures on the RTSP picture connection: the bytes arrive in
// chunks of fuzzed sizes into the receiver's buffer and are cut as it does.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <vector>

#include "player/rm/rm_picture.h"

namespace {
volatile uint8_t g_last;
void relay(uint64_t, uint8_t* packet, uint32_t len) {
  if (len) g_last = packet[len - 1];
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using pelora::rm::PictureReceiver;
  static std::vector<uint8_t> buffer(PictureReceiver::kBufferBytes);
  PictureReceiver::Hooks hooks;
  hooks.relay = relay;
  FuzzedDataProvider in(data, size);
  size_t fill = 0;
  while (in.remaining_bytes() > 0) {
    if (fill == buffer.size()) fill = 0;  // as the receiver: a full buffer is dropped
    const size_t n = in.ConsumeIntegralInRange<size_t>(1, buffer.size() - fill);
    const std::vector<uint8_t> chunk = in.ConsumeBytes<uint8_t>(n);
    if (chunk.empty()) break;
    std::memcpy(buffer.data() + fill, chunk.data(), chunk.size());
    fill = PictureReceiver::cut_pictures(buffer.data(), fill + chunk.size(), 1, hooks);
  }
  return 0;
}
