/*
 * Splits a TCP byte stream into "$"-framed packets using two swappable buffers. Each call first
 * moves leftover bytes from carry into buf, then reads once more, hands out one data frame, skips
 * an RTCP frame, or moves the bytes from the next frame start into carry.
 */
#include "player/core/net_interleave.h"

#include <cstring>
#include <utility>

#include "player/base/player_runtime.h"
#include "player/core/module_net.h"

namespace {

// Only data channels 0 and 2 serve as resynchronisation points; RTCP headers found while scanning
// are not.
bool is_frame_start(const uint8_t* b) { return b[0] == '$' && (b[1] == 0 || b[1] == 2); }

uint32_t read_more(int sock, NET_INTERLEAVE_S* io) {
  uint32_t n = 0;
  // A read that times out with zero bytes still returns 529, so the caller just calls again.
  const uint32_t rc = NET_TcpRecvMsg(sock, io->buf + io->len, io->cap - io->len, &n);
  if (rc != 0) return rc;
  io->len += n;
  return NET_INTERLEAVE_MORE;
}

}  // namespace

uint32_t NET_TcpRecvFrame(int sock, NET_INTERLEAVE_S* io, uint32_t max_frame) {
  if (!io || !io->buf || !io->carry) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "pcRecvDataAddr %p, pcRecvDataTmpAddr %p", io ? static_cast<void*>(io->buf) : nullptr,
               io ? static_cast<void*>(io->carry) : nullptr);
    return 2;
  }
  // A frame must fit the buffer with its header.
  if (max_frame + 4 > io->cap) max_frame = io->cap - 4;
  if (io->carry_len > 0) {
    // Swapping makes the leftover bytes the front of buf without moving them; the frame handed out
    // last time lands in carry and is overwritten.
    std::swap(io->buf, io->carry);
    io->len = io->carry_len;
    io->carry_len = 0;
  }
  uint8_t* a = io->buf;
  if (io->len < 4) return read_more(sock, io);
  if (a[0] == '$' && a[1] <= 3) {
    // The length is big-endian: bytes 0x01 0x00 give 256, so 260 bytes must be held before the
    // frame is handed out.
    const uint32_t len = (static_cast<uint32_t>(a[2]) << 8) | a[3];
    if (len <= max_frame) {
      if (io->len < len + 4) return read_more(sock, io);
      const uint32_t rest = io->len - (len + 4);
      if (rest) std::memcpy(io->carry, a + len + 4, rest);
      io->carry_len = rest;
      io->len = len + 4;
      if (a[1] == 0 || a[1] == 2) return 0;
      io->len = 0;  // RTCP
      return NET_INTERLEAVE_MORE;
    }
    // A length beyond any packet: not a real header; resynchronise below.
  }
  // Each test needs two bytes, so a lone "$" at the end is handled below instead.
  for (uint32_t i = 1; i + 1 < io->len; ++i) {
    if (is_frame_start(a + i)) {
      io->carry_len = io->len - i;
      std::memcpy(io->carry, a + i, io->carry_len);
      io->len = 0;
      return NET_INTERLEAVE_MORE;
    }
  }
  // None: drop what is held, keeping a final "$" that may start a header.
  if (a[io->len - 1] == '$') {
    io->carry[0] = '$';
    io->carry_len = 1;
  }
  io->len = 0;
  return NET_INTERLEAVE_MORE;
}
