// The MP4 writer fed frames: the first byte picks H.264 or H.265 and an
// audio track; then frames "u8 flags (1 key, 2 audio), u16 length, bytes".
// The recording must always close (a hang is reported by the time-out).
#include <fuzzer/FuzzedDataProvider.h>

#include <vector>

#include "fuzz/fuzz_file.h"
#include "player/mp4/mp4_enc_sdk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const auto mode = in.ConsumeIntegral<uint8_t>();
  pelora::fuzz::MemoryFile out(nullptr, 0);
  tagFormatStreamInfo info{(mode & 1) ? MP4_ENC_VIDEO_H265 : MP4_ENC_VIDEO_H264,
                           (mode & 2) ? MP4_ENC_AUDIO_MP2 : 1,
                           320,
                           240,
                           uint32_t(mode >> 4) * 5,
                           8000,
                           16,
                           1};
  mp4_enc_handle* h = mp4_enc_init(&info, out.fd());
  if (!h) return 0;
  int64_t sequence = 0;
  while (in.remaining_bytes() > 0) {
    const auto flags = in.ConsumeIntegral<uint8_t>();
    const auto len = in.ConsumeIntegral<uint16_t>();
    std::vector<unsigned char> frame = in.ConsumeBytes<unsigned char>(len);
    mp4_enc_frame_info f{(flags & 2) ? 1u : 0u, frame.data(), int32_t(frame.size()), (flags & 1) ? 1 : 0,
                         sequence * 40, 25, sequence};
    mp4_enc_frame(h, &f);
    ++sequence;
  }
  mp4_enc_close(h);
  return 0;
}
