// Reader of "$"-framed (RTSP interleaved) media on a TCP socket, shared by
// the player's network ports and the device SDK's play ports: one call reads
// at most once and hands out at most one whole frame.
#pragma once

#include <cstdint>

// Two buffers of `cap` bytes each: `buf` holds the bytes being framed,
// `carry` the bytes after the last frame handed out (swapped in at the next
// call). The owner allocates both.
struct NET_INTERLEAVE_S {
  uint8_t* buf;
  uint32_t len;
  uint32_t cap;
  uint8_t* carry;
  uint32_t carry_len;
};

constexpr uint32_t NET_INTERLEAVE_MORE = 529;  // no whole frame yet: call again

// 0: one frame ('$', channel 0 or 2, 16-bit length, payload) fills buf and
// len is its length + 4. 529: call again. 2: a buffer is missing. Otherwise
// the socket's receive code (5 failure, 6 peer closed). Frames on the RTCP
// channels (1 and 3) are skipped whole; a length above `max_frame` or
// garbage before a frame start is dropped up to the next "$" 0 or "$" 2.
uint32_t NET_TcpRecvFrame(int sock, NET_INTERLEAVE_S* io, uint32_t max_frame);
