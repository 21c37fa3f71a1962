// The device SDK's stream converters on a peer's packets: MPEG-2 program
// stream over RTP, RTP (H.264 and audio), TS and TS over RTP into frames,
// RTP into TS. Byte 0 picks the converter pair, byte 1 whether results go
// to the caller's buffer; then packets as pieces (fuzz_pieces.h). Frames
// that come out are packed again into program stream over RTP and TS.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devsdk/src/pkt/drv_convert.h"
#include "fuzz/fuzz_pieces.h"

namespace {

struct Pair {
  uint32_t src, dst;
};
constexpr Pair kPairs[] = {
    {DRV_KIND_RTP_PS, DRV_KIND_FRAME}, {DRV_KIND_RTP, DRV_KIND_FRAME}, {DRV_KIND_TS, DRV_KIND_FRAME},
    {DRV_KIND_TS_RTP, DRV_KIND_FRAME}, {DRV_KIND_RTP, DRV_KIND_TS},
};

// Frames go back out as a peer would get them.
struct Packers {
  DRV_CONVERT_S* ps = nullptr;
  DRV_CONVERT_S* ts = nullptr;
  Packers() {
    DRV_ConvertPktInit(&ps, DRV_KIND_FRAME, DRV_KIND_RTP_PS);
    DRV_ConvertPktInit(&ts, DRV_KIND_FRAME, DRV_KIND_TS);
  }
  ~Packers() {
    DRV_ConvertPktUnInit(ps);
    DRV_ConvertPktUnInit(ts);
  }
  void pack(const uint8_t* frame, uint32_t len) {
    for (DRV_CONVERT_S* c : {ps, ts}) {
      if (c == nullptr || c->pfnConvert == nullptr) continue;
      uint8_t* out = nullptr;
      uint32_t out_len = 0;
      c->pfnConvert(c, frame, len, &out, &out_len);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const Pair pair = kPairs[data[0] % (sizeof kPairs / sizeof kPairs[0])];
  // Output into the converter's own buffer or into the caller's.
  const bool own_buffer = (data[1] & 1) != 0;
  DRV_CONVERT_S* conv = nullptr;
  if (DRV_ConvertPktInit(&conv, pair.src, pair.dst) != 0 || conv == nullptr) return 0;
  // Packers only once a frame came out, and one caller buffer for the
  // process: fewer large blocks per input keep the sanitizer's quarantine
  // from stalling a run.
  std::optional<Packers> packers;
  static std::vector<uint8_t> caller(DRV_FRAME_BUF * 4);
  const bool to_frames = pair.dst == DRV_KIND_FRAME;
  for (const std::string& packet : pelora::fuzz::pieces(data + 2, size - 2, 4096)) {
    if (conv->pfnConvert == nullptr) break;
    uint8_t* out = own_buffer ? nullptr : caller.data();
    uint32_t out_len = own_buffer ? 0 : static_cast<uint32_t>(caller.size());
    if (conv->pfnConvert(conv, reinterpret_cast<const uint8_t*>(packet.data()), static_cast<uint32_t>(packet.size()),
                         &out, &out_len) == 0 &&
        out != nullptr && to_frames)
      (packers ? *packers : packers.emplace()).pack(out, out_len);
  }
  if (conv->pfnFlush != nullptr) {
    uint8_t* out = nullptr;
    uint32_t out_len = 0;
    if (conv->pfnFlush(conv, &out, &out_len) == 0 && out != nullptr && to_frames)
      (packers ? *packers : packers.emplace()).pack(out, out_len);
  }
  DRV_ConvertPktUnInit(conv);
  return 0;
}
