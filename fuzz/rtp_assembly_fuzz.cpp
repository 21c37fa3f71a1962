// RTP frame assembly (H.264, H.265, JPEG, audio and the rest) over a run of
// packets, each "u16 length, bytes"; the first byte picks the JPEG rules.
#include <fuzzer/FuzzedDataProvider.h>

#include <vector>

#include "player/codec/module_rtp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // Allocated once: a fresh 320 KiB per input would cost more than the parse.
  static std::vector<unsigned char> video_buf(256 * 1024), other_buf(64 * 1024);
  RTP_STREAM_INFO_S video{}, other{};
  video.pucFrameBuf = video_buf.data();
  video.ulFrameBufSize = uint32_t(video_buf.size());
  other.pucFrameBuf = other_buf.data();
  other.ulFrameBufSize = uint32_t(other_buf.size());
  video.ulJpegRules = other.ulJpegRules = in.ConsumeIntegralInRange<uint32_t>(0, 1);
  while (in.remaining_bytes() > 0) {
    const auto len = in.ConsumeIntegral<uint16_t>();
    std::vector<unsigned char> packet = in.ConsumeBytes<unsigned char>(len);
    if (RTP_SpellFrame(packet.data(), uint32_t(packet.size()), &video, &other) == 0) {
      // The port takes the finished frame, which empties its record.
      if (video.ulFrameLen != 0 && other.ulFrameLen == 0) video.ulFrameLen = 0;
      else other.ulFrameLen = 0;
    }
    RTP_IsVideoPacket(packet.data(), uint32_t(packet.size()));
    RTP_IsVideoFrameEnd(packet.data(), uint32_t(packet.size()));
  }
  return 0;
}
