// RTSP replies and the connection splitter: the bytes arrive in chunks of
// fuzzed sizes on a connection that carries replies, server ANNOUNCEs and
// interleaved media; every message cut out is parsed as the engines do.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <string>
#include <vector>

#include "player/rm/rm_internal.h"
#include "player/rm/rm_shared.h"
#include "player/rm/wqr_rm.h"

namespace {

void quiet(uint32_t, const char*, int, const char*, ...) {}

void parse_message(std::string_view m) {
  using namespace pelora::rm;
  ParsedReply reply;
  parse_reply(m, ReplyRules{}, &reply, &quiet);
  parse_reply(m, ReplyRules{true, true, 63}, &reply, &quiet);
  Challenge challenge;
  parse_challenge(m, 255, &challenge, &quiet);
  WQR_RTSP_MSG_S out;
  RM_ParseRTSPMsg(m.data(), uint32_t(m.size()), &out);
}

struct Sink : pelora::rm::SplitSink {
  volatile uint8_t last = 0;
  void frame(unsigned, uint8_t* payload, uint32_t len) override {
    if (len) last = payload[len - 1];
  }
  void message(const char* text, size_t len) override { parse_message(std::string_view(text, len)); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The whole input as one message, as the device SDK's blocking layer reads it.
  parse_message(std::string_view(reinterpret_cast<const char*>(data), size));

  FuzzedDataProvider in(data, size);
  const pelora::rm::SplitRules rules;
  constexpr size_t kChunk = pelora::rm::kRecvChunk;
  std::vector<char> buffer(pelora::rm::kRecvBuffer);
  pelora::rm::SplitState st;
  st.buf = buffer.data();
  st.cap = buffer.size();
  Sink sink;
  while (in.remaining_bytes() > 0) {
    const size_t n = in.ConsumeIntegralInRange<size_t>(1, kChunk);
    std::vector<uint8_t> chunk = in.ConsumeBytes<uint8_t>(n);
    if (chunk.empty()) break;
    pelora::rm::make_room(st, rules, kChunk, &quiet);
    std::memcpy(st.buf + st.len, chunk.data(), chunk.size());
    st.len += chunk.size();
    pelora::rm::split_buffer(st, rules, sink, &quiet);
  }
  return 0;
}
