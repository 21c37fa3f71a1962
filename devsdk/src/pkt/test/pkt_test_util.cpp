/*
 * Builds and inspects byte buffers for the repackaging tests. MakeFrame puts an SDK_FRAME_HEAD_S
 * in front of data, and the video and audio helpers fill that header for single-piece frames.
 * ParseFrame and Joiner take muxer or demuxer output apart again and check it with gtest
 * expectations. Rtp and SplitPsPackets shape transport-level input. CaptureRtp gets real RTP
 * datagrams by running ffmpeg against a loopback UDP socket. Joiner keeps what it builds in its
 * public frames vector, so a test calls Add once per piece, in the order the pieces were produced,
 * and then reads frames.
 */
#include "devsdk/src/pkt/test/pkt_test_util.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "common/testing/test_support.h"

namespace pelora::devsdk::pkt::test {

// The header is taken by value, so the caller's copy keeps its own u16Len. The result is the raw
// header bytes followed by the data.
Bytes MakeFrame(SDK_FRAME_HEAD_S head, const Bytes& data) {
  head.u16Len = static_cast<uint16_t>(data.size());
  Bytes out(SDK_FRAME_HEAD_LEN + data.size());
  memcpy(out.data(), &head, SDK_FRAME_HEAD_LEN);
  if (!data.empty()) memcpy(out.data() + SDK_FRAME_HEAD_LEN, data.data(), data.size());
  return out;
}

Bytes VideoFrame(bool key, uint32_t frame_no, uint32_t dts, const Bytes& data, uint16_t user_flags) {
  SDK_FRAME_HEAD_S h{};
  // First and last are both set, so the frame is one complete piece. The frame type goes in from
  // bit 2 up, and user_flags are OR-ed in unchanged.
  h.u16Flags = static_cast<uint16_t>(SDK_FRAME_FLAG_FIRST | SDK_FRAME_FLAG_LAST |
                                     ((key ? SDK_FRAME_TYPE_KEY : SDK_FRAME_TYPE_OTHER) << 2) | user_flags);
  h.u8Codec = kCodecH264;
  h.u32FrameNo = frame_no;
  // DTS and PTS are equal, as a stream without reordering would have them.
  h.u32Dts = h.u32Pts = dts;
  return MakeFrame(h, data);
}

Bytes AudioFrame(uint32_t frame_no, uint32_t dts, const Bytes& data) {
  SDK_FRAME_HEAD_S h{};
  h.u16Flags = SDK_FRAME_FLAG_AUDIO | SDK_FRAME_FLAG_FIRST | SDK_FRAME_FLAG_LAST;
  h.u8Codec = 0;
  h.u32FrameNo = frame_no;
  h.u32Dts = h.u32Pts = dts;
  return MakeFrame(h, data);
}

Frame ParseFrame(const uint8_t* p, uint32_t len) {
  Frame f;
  // A buffer shorter than a header records a failure and yields a default Frame with empty data. A
  // length mismatch is only recorded, and every byte after the header is still copied.
  EXPECT_GE(len, SDK_FRAME_HEAD_LEN);
  if (len < SDK_FRAME_HEAD_LEN) return f;
  memcpy(&f.head, p, SDK_FRAME_HEAD_LEN);
  EXPECT_EQ(f.head.u16Len + SDK_FRAME_HEAD_LEN, len);
  f.data.assign(p + SDK_FRAME_HEAD_LEN, p + len);
  return f;
}

Bytes Pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  // For a given seed the output is deterministic. The seed is mixed once, then each byte is bits
  // 16..23 of a linear congruential step, so equal n and seed give equal bytes.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    b[i] = static_cast<uint8_t>(x >> 16);
  }
  return b;
}

void Joiner::Add(const uint8_t* p, uint32_t len) {
  Frame piece = ParseFrame(p, len);
  // A piece with the first flag opens a new frame, and so does any piece when nothing has been
  // collected yet. Other pieces extend the last frame.
  if ((piece.head.u16Flags & SDK_FRAME_FLAG_FIRST) || frames.empty()) {
    EXPECT_EQ(piece.head.u16PieceNo, 0) << "a frame's first piece";
    frames.push_back(piece);
    return;
  }
  Frame& f = frames.back();
  EXPECT_EQ(piece.head.u16PieceNo, f.head.u16PieceNo + 1) << "frame " << f.head.u32FrameNo;
  EXPECT_EQ(piece.head.u32FrameNo, f.head.u32FrameNo);
  f.data.insert(f.data.end(), piece.data.begin(), piece.data.end());
  // The frame takes the piece's number and its last flag, so a completed frame ends up with both
  // first and last set and the number of its final piece.
  f.head.u16PieceNo = piece.head.u16PieceNo;
  f.head.u16Flags = static_cast<uint16_t>((f.head.u16Flags & ~SDK_FRAME_FLAG_LAST) |
                                          (piece.head.u16Flags & SDK_FRAME_FLAG_LAST));
}

Bytes Rtp(uint8_t payload_type, uint16_t seq, uint32_t ts, bool marker, const Bytes& payload) {
  // Sized once: growing a 12-byte vector by insert trips GCC 12's
  // -Warray-bounds false positive at -O2.
  Bytes b(12 + payload.size());
  // 0x80 is version 2 with no padding, extension or CSRC. The marker is the top bit of byte 1, and
  // sequence and timestamp are big-endian.
  b[0] = 0x80;
  b[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | payload_type);
  b[2] = static_cast<uint8_t>(seq >> 8);
  b[3] = static_cast<uint8_t>(seq);
  for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<uint8_t>(ts >> (24 - 8 * i));
  // Of the SSRC in bytes 8..11 only the first byte is set.
  b[8] = 0x12;
  std::copy(payload.begin(), payload.end(), b.begin() + 12);
  return b;
}

std::vector<Bytes> SplitPsPackets(const uint8_t* p, uint32_t len) {
  std::vector<Bytes> out;
  // For len 3,000 this yields 1,420, 1,420 and 160 bytes. A len of 0 yields no packets.
  for (uint32_t pos = 0; pos < len; pos += 1420) {
    const uint32_t n = len - pos < 1420 ? len - pos : 1420;
    out.emplace_back(p + pos, p + pos + n);
  }
  return out;
}

std::vector<Bytes> CaptureRtp(const std::vector<std::string>& args, int pkt_size) {
  std::vector<Bytes> packets;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  // A socket that cannot be created, bound or queried gives an empty result.
  if (fd < 0) return packets;
  // An 8 MiB receive buffer keeps bursts from ffmpeg queued between polls. The forced option needs
  // privilege, so the ordinary one, which the kernel may cap, is the fallback.
  const int buf = 8 << 20;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buf, sizeof(buf)) != 0) {
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buf, sizeof(buf));
  }
  // Port 0 from the zero initialisation lets the kernel choose a free port, and getsockname reads
  // it back for the URL.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t al = sizeof(a);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &al) != 0) {
    close(fd);
    return packets;
  }
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back("rtp://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "?pkt_size=" + std::to_string(pkt_size));
  pelora::testing::Process ff(argv);
  // Read while ffmpeg runs, then drain what is queued.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool exited = false;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{fd, POLLIN, 0};
    // While ffmpeg runs, a short 20 ms poll lets its exit be noticed soon. After the exit, reading
    // goes on until a 200 ms poll finds nothing or the 60 s deadline passes.
    const int r = poll(&pfd, 1, exited ? 200 : 20);
    if (r > 0) {
      uint8_t b[65536];
      const ssize_t n = recv(fd, b, sizeof(b), 0);
      if (n > 0) packets.emplace_back(b, b + n);
      continue;
    }
    if (exited) break;
    exited = !ff.running();
  }
  close(fd);
  return packets;
}

bool WriteFile(const std::string& path, const Bytes& b) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = fwrite(b.data(), 1, b.size(), f) == b.size();
  // True only when every byte was written and the close succeeded. The file is closed even after a
  // short write.
  return fclose(f) == 0 && ok;
}

}  // namespace pelora::devsdk::pkt::test
