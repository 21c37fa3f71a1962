// The interleaved TCP reader of network ports and device play ports: the
// bytes wait in a socket, the reader frames them until the peer's close.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "player/core/net_interleave.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;  // what one socket buffer surely holds
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) std::abort();
  int big = 1 << 20;
  setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::write(sv[0], data + done, size - done);
    if (n <= 0) std::abort();
    done += size_t(n);
  }
  ::close(sv[0]);
  constexpr uint32_t kCap = 16 * 1024;
  std::vector<uint8_t> buf(kCap), carry(kCap);
  NET_INTERLEAVE_S io{buf.data(), 0, kCap, carry.data(), 0};
  // Every call reads at most once; the close ends it.
  for (int calls = 0; calls < 100000; ++calls) {
    const uint32_t r = NET_TcpRecvFrame(sv[1], &io, 10239);
    if (r != 0 && r != NET_INTERLEAVE_MORE) break;
  }
  ::close(sv[1]);
  return 0;
}
