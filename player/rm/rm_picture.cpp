// Pushed-picture receiver (see rm_picture.h).
#include "player/rm/rm_picture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/clock.h"
#include "common/thread_name.h"

namespace pelora::rm {

namespace {

// Binding is tried three times with a 10 s sleep after each failure, the last one included, so an
// init whose port stays busy blocks about 30 s before it returns 100.
constexpr int64_t kBindRetryMs = 10000;
constexpr int kBindAttempts = 3;
// Both marks are compared with be32, so on the wire they are big-endian whatever the host's byte
// order.
constexpr uint32_t kHeadMark = 0x77AA77AA;
constexpr uint32_t kTailMark = 0x77AB77AB;
constexpr size_t kPicBuf = PictureReceiver::kBufferBytes;

// Builds the word from the bytes in order, most significant first, so it needs no alignment and
// gives the same result on any host.
uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

}  // namespace

// Sessions share the count_ channels by number: session n always lands in slot n % count_.
PictureReceiver::PictureReceiver(uint32_t count, const Hooks& hooks)
    : count_(count), hooks_(hooks), channels_(count) {}

PictureReceiver::~PictureReceiver() { stop(); }

// The wake pipe must be open before the thread starts, because the loop puts the pipe first in
// every poll set; if the thread cannot be created, start returns false.
bool PictureReceiver::start() {
  if (!wake_.open()) return false;
  try {
    thread_ = std::thread([this] { loop(); });
  } catch (...) {
    return false;
  }
  return true;
}

// The wake makes a poll that is blocked return at once instead of after up to 500 ms. Sockets are
// closed only after the join, so the thread never polls a descriptor that was closed under it.
void PictureReceiver::stop() {
  run_ = false;
  wake_.wake();
  if (thread_.joinable()) thread_.join();
  for (auto& c : channels_)
    if (c.sock >= 0) ::close(c.sock), c.sock = -1;
  wake_.close_all();
}

uint32_t PictureReceiver::init(uint16_t port, uint64_t n, const char* server) {
  RM_SHARED_LOG(hooks_.log, 4, "%s", hooks_.init_text);
  if (count_ == 0) return 101;
  // For example, with count_ 4, session 9 uses slot 1, the same slot as sessions 1 and 5.
  Channel& c = channels_[n % count_];
  // The buffer is allocated before the socket and outside the lock, so a failed allocation returns
  // 102 with nothing left open and the channel untouched.
  std::vector<uint8_t> buf;
  try {
    buf.assign(kPicBuf, 0);
  } catch (...) {
    return 102;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 100;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  bool bound = false;
  for (int i = 0; i < kBindAttempts && !bound; ++i) {
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (!bound) pelora::clock().sleep_ms(kBindRetryMs);
  }
  if (!bound || ::listen(fd, 10) != 0) {
    ::close(fd);
    return 100;
  }
  // Non-blocking, so an accept4 on a connection that vanished after poll reported it fails with
  // EAGAIN instead of stalling the thread.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  {
    std::lock_guard<std::mutex> g(c.mu);
    // The old socket may sit in the poll set the thread is using, so it is handed over rather than
    // closed here; the thread closes it before it builds its next set, and its number cannot be
    // reused meanwhile.
    if (c.sock >= 0) wake_.defer_close(c.sock);
    c.sock = fd;
    c.listening = true;
    c.fill = 0;
    c.buf.swap(buf);
    inet_pton(AF_INET, server, &c.peer);
    c.number = n;
  }
  // Wakes the thread so the new socket joins its poll set now, not at the next 500 ms timeout.
  wake_.wake();
  return 0;
}

void PictureReceiver::uninit(uint64_t n) {
  if (count_ == 0) return;
  Channel& c = channels_[n % count_];
  std::lock_guard<std::mutex> g(c.mu);
  // A slot may already hold a later session with the same remainder; its receiver stays untouched.
  if (c.number != n) return;
  if (c.sock >= 0) wake_.defer_close(c.sock);
  c.sock = -1;
  // Swapping with an empty vector frees the 5 MiB, where clear would keep the capacity.
  std::vector<uint8_t>().swap(c.buf);
  c.fill = 0;
  c.listening = false;
  RM_SHARED_LOG(hooks_.log, 2, "UnInit Tcp Data Recv");
}

void PictureReceiver::loop() {
  pelora::set_thread_name(hooks_.thread_name);
  std::vector<pollfd> fds;
  std::vector<uint64_t> who;
  while (run_) {
    wake_.begin_set(fds, who);
    for (uint64_t i = 0; i < count_; ++i) {
      std::lock_guard<std::mutex> g(channels_[i].mu);
      if (channels_[i].sock >= 0) {
        fds.push_back({channels_[i].sock, POLLIN, 0});
        who.push_back(i);
      }
    }
    // After a failed poll the set is rebuilt from scratch, because a socket may have changed
    // meanwhile.
    if (!wake_.poll(fds, 500)) continue;
    // Index 0 is the wake pipe, which PollWake::poll has already drained.
    for (size_t k = 1; k < fds.size(); ++k) {
      if (!fds[k].revents) continue;
      Channel& c = channels_[who[k]];
      bool stop_session = false;
      uint64_t n = 0;
      {
        std::lock_guard<std::mutex> g(c.mu);
        if (c.sock != fds[k].fd) continue;  // released meanwhile
        n = c.number;
        if (c.listening) {
          sockaddr_in peer{};
          socklen_t pl = sizeof peer;
          const int a = ::accept4(c.sock, reinterpret_cast<sockaddr*>(&peer), &pl, SOCK_CLOEXEC | SOCK_NONBLOCK);
          if (a < 0) {
            // These errors mean only that no connection is ready or that it went away; any other
            // error stops the session.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
              stop_session = true;
          } else if (peer.sin_addr.s_addr != c.peer.s_addr) {
            char ip[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
            RM_SHARED_LOG(hooks_.log, 4, "Picture connection from %s refused: not the session's server", ip);
            ::close(a);
          } else {
            ::close(c.sock);
            c.sock = a;
            c.listening = false;
          }
        } else if (parse(n, c) != 0) {
          stop_session = true;
        }
      }
      // The stop hook runs after c.mu is released, so it can call uninit, which locks the same
      // non-recursive mutex.
      if (stop_session && hooks_.stop) hooks_.stop(n);
    }
  }
}

uint32_t PictureReceiver::parse(uint64_t n, Channel& c) {
  uint8_t* b = c.buf.data();
  // A buffer that is full with no whole picture cut from it is thrown away entirely, so recv
  // always has room to write.
  if (c.fill == kPicBuf) {
    RM_SHARED_LOG(hooks_.log, 3, "Buffer For Tcp Data Full;Drop All Data");
    c.fill = 0;
  }
  const ssize_t got = ::recv(c.sock, b + c.fill, kPicBuf - c.fill, 0);
  // A return of 0 means the peer closed the connection; the socket is closed here and 100 makes
  // the loop stop the session.
  if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    ::close(c.sock);
    c.sock = -1;
    return 100;
  }
  if (got < 0) return 0;
  c.fill += static_cast<size_t>(got);
  // Whatever is left, a partial picture or up to 3 bytes of a possibly split mark, stays at the
  // start for the next recv to append to.
  c.fill = cut_pictures(b, c.fill, n, hooks_);
  return 0;
}

size_t PictureReceiver::cut_pictures(uint8_t* b, size_t fill, uint64_t n, const Hooks& hooks) {
  auto move_to_start = [&](size_t from) {
    std::memmove(b, b + from, fill - from);
    fill -= from;
  };
  // A header needs 20 bytes, so shorter leftovers wait for the next read.
  while (fill > 19) {
    size_t i = 0;
    bool found = false;
    for (; i + 3 < fill; ++i)
      if (be32(b + i) == kHeadMark) {
        found = true;
        break;
      }
    if (!found) {
      // Without a mark, only the last 3 bytes are kept, because they may be the first part of a
      // head mark cut off by the read.
      move_to_start(fill - 3);
      RM_SHARED_LOG(hooks.log, 3, "Drop Unknown Data [PackHead Lost]");
      break;
    }
    if (fill - i < 20) {
      // A partial header already at offset 0 cannot move forward, so the loop waits for more data.
      if (i == 0) break;
      move_to_start(i);
      RM_SHARED_LOG(hooks.log, 3, "Drop Unknown Data proc1");
      break;
    }
    if (be32(b + i + 8) != 2) {
      RM_SHARED_LOG(hooks.log, 3, "Bad Packet[%ld:%ld] Drop It", static_cast<long>(be32(b + i + 8)),
                    static_cast<long>(be32(b + i + 12)));
      // Zeroing the mark makes the next scan skip this candidate and look for the following head
      // mark.
      std::memset(b + i, 0, 4);
      continue;
    }
    // The length comes from the wire: it must cover the two payload words and
    // the whole packet must fit the buffer.
    const uint64_t L = be32(b + i + 4);
    // For example, L = 1000 gives a 1016-byte packet, and its tail is checked at offset 1008. The
    // 64-bit sum cannot wrap for any 32-bit L.
    const uint64_t total = L + 16;
    if (L < 8 || total > kPicBuf) {
      RM_SHARED_LOG(hooks.log, 3, "Bad Packet Length[%lu], Drop It", static_cast<unsigned long>(L));
      std::memset(b + i, 0, 4);
      continue;
    }
    if (fill - i < total) {
      // The packet may simply be incomplete; bytes before the mark are dropped so that it starts
      // the buffer.
      if (i == 0) break;
      move_to_start(i);
      RM_SHARED_LOG(hooks.log, 3, "Drop Unknown Data proc2");
      break;
    }
    if (be32(b + i + 8 + L) != kTailMark) {
      RM_SHARED_LOG(hooks.log, 3, "Bad Packet Tail, Drop It");
      std::memset(b + i, 0, 4);
      continue;
    }
    if (hooks.relay) hooks.relay(n, b + i, static_cast<uint32_t>(total));
    RM_SHARED_LOG(hooks.log, 1, "<<< One Jpeg Out >>> size:%d", static_cast<int>(total));
    // The bytes after the packet move to the front, and the loop tries to cut another picture from
    // them.
    move_to_start(static_cast<size_t>(i + total));
  }
  return fill;
}

}  // namespace pelora::rm
