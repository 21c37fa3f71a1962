// Helpers of the repackaging tests: frames with their header, pieces joined
// back into frames, RTP packets built by hand or captured from ffmpeg.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "devsdk/src/pkt/sdk_frame_head.h"

namespace pelora::devsdk::pkt::test {

using Bytes = std::vector<uint8_t>;

struct Frame {
  SDK_FRAME_HEAD_S head{};
  Bytes data;
};

// Header and data back to back, the length field set from the data.
Bytes MakeFrame(SDK_FRAME_HEAD_S head, const Bytes& data);
// A video frame (codec 14) that is its own first and last piece.
Bytes VideoFrame(bool key, uint32_t frame_no, uint32_t dts, const Bytes& data, uint16_t user_flags = 0);
Bytes AudioFrame(uint32_t frame_no, uint32_t dts, const Bytes& data);
// Reads one header and its data; fails the test when the length does not match.
Frame ParseFrame(const uint8_t* p, uint32_t len);
// Bytes 0, 1, 2, ... scrambled by `seed`.
Bytes Pattern(size_t n, uint32_t seed);

// Joins pieces into frames: a first piece starts a frame, the data of the
// following pieces is appended. Checks that piece numbers run on.
class Joiner {
 public:
  void Add(const uint8_t* p, uint32_t len);
  std::vector<Frame> frames;
};

// An RTP packet: version 2, no CSRC, the given payload.
Bytes Rtp(uint8_t payload_type, uint16_t seq, uint32_t ts, bool marker, const Bytes& payload);

// Splits the PS packer's output: packets of 1,420 bytes, the last shorter.
std::vector<Bytes> SplitPsPackets(const uint8_t* p, uint32_t len);

// Runs ffmpeg with `args` followed by an RTP URL (packets of at most
// `pkt_size` bytes) to a UDP port of ours on 127.0.0.1 and returns the
// datagrams it sent, in order.
std::vector<Bytes> CaptureRtp(const std::vector<std::string>& args, int pkt_size);

bool WriteFile(const std::string& path, const Bytes& b);

}  // namespace pelora::devsdk::pkt::test
