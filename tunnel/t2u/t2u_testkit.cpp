/*
 * Test helpers for loopback networking: UDP and TCP socket setup, a UDP relay thread that can
 * drop, duplicate, reorder and delay datagrams between two tunnel contexts, and a TCP sink that
 * hashes whatever it receives. TunnelPair wires two forward contexts together, either directly or
 * through a Relay it starts, then installs the forward rules. fill_stream produces a reproducible
 * byte stream and fnv1a hashes it. echo_transfer, send_stream and TcpSink compare the sent hash
 * with the received hash, so any loss or corruption through the tunnel shows as a mismatch.
 */
#include "tunnel/t2u/t2u_testkit.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>

#include "common/testing/test_support.h"
#include "tunnel/t2u/t2u_internal.h"

namespace pelora::t2u::testkit {

namespace {
sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// If getsockname fails, the zeroed address makes this return 0.
uint16_t local_port(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// Depends only on x, so fill_stream can regenerate any stretch of the stream from its offset
// alone.
uint64_t splitmix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// Room for a burst of datagrams at full speed on both sides of a path.
void enlarge_buffers(int fd) {
  const int big = 1 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
}

void set_timeouts(int fd, int ms) {
  // Splits milliseconds into seconds and microseconds, e.g. 2500 becomes {2, 500000}.
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}
}  // namespace

// A want of 0 lets the kernel pick the port, and *port reports the port actually bound. Returns -1
// if socket or bind fails.
int bind_udp(uint16_t* port, uint16_t want) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a = loopback(want);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  if (port) *port = local_port(fd);
  return fd;
}

void connect_udp(int fd, uint16_t port) {
  sockaddr_in a = loopback(port);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

// The send and receive timeouts are set only after connect succeeds, so they bound later transfers
// but not the connect itself.
int connect_tcp(uint16_t port, int timeout_ms) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a = loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  set_timeouts(fd, timeout_ms);
  return fd;
}

// Probes every 10 ms by opening and closing a TCP connection, so each probe shows up as a short,
// empty accepted connection at the listener.
bool wait_listening(uint16_t port, int timeout_ms) {
  return pelora::testing::wait_until(
      [port] {
        const int fd = connect_tcp(port);
        if (fd < 0) return false;
        ::close(fd);
        return true;
      },
      std::chrono::milliseconds(timeout_ms), std::chrono::milliseconds(10));
}

// ---- Relay -----------------------------------------------------------------

Relay::Relay(uint32_t seed, Impairment imp) : imp_(imp), rng_(seed) {
  sock_a_ = bind_udp(&port_a_);
  sock_b_ = bind_udp(&port_b_);
  for (int fd : {sock_a_, sock_b_}) enlarge_buffers(fd);
}

// stop() joins the loop thread before the sockets it polls are closed.
Relay::~Relay() {
  stop();
  if (sock_a_ >= 0) ::close(sock_a_);
  if (sock_b_ >= 0) ::close(sock_b_);
}

// The peer ports are stored before the thread is created, so loop() sees them.
void Relay::start(uint16_t peer_a, uint16_t peer_b) {
  peer_a_ = peer_a;
  peer_b_ = peer_b;
  thread_ = std::thread([this] { loop(); });
}

// loop() polls with a 1 ms timeout, so the flag is noticed within about a millisecond. Datagrams
// still queued in loop's local state are discarded.
void Relay::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void Relay::loop() {
  using Clock = std::chrono::steady_clock;
  struct Held {
    std::vector<uint8_t> d;
    Clock::time_point since;
  };
  // Datagrams on their way: due time, direction, bytes (emitted in due order).
  std::multimap<Clock::time_point, std::pair<int, std::vector<uint8_t>>> in_flight;
  std::vector<Held> held[2];
  std::uniform_real_distribution<double> u(0.0, 1.0);
  // With no jitter the range is [0, 0], so the draw always adds nothing.
  std::uniform_int_distribution<int> jitter(0, imp_.jitter_ms > 0 ? imp_.jitter_ms : 0);
  std::vector<uint8_t> buf(65536);
  // Index is the direction: 0 means received on sock_a_ and sent out of sock_b_ to peer_b_; 1 is
  // the reverse.
  const sockaddr_in to[2] = {loopback(peer_b_), loopback(peer_a_)};
  const int out[2] = {sock_b_, sock_a_};
  // MSG_DONTWAIT means a full send buffer loses the datagram instead of blocking the loop.
  auto put_out = [&](int dir, const uint8_t* p, size_t n) {
    ::sendto(out[dir], p, n, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to[dir]), sizeof to[dir]);
  };
  // Sends at once when neither delay nor jitter is set; otherwise queues the bytes with a due
  // time. The multimap keeps equal due times in insertion order.
  auto emit = [&](int dir, const uint8_t* p, size_t n) {
    if (imp_.delay_ms <= 0 && imp_.jitter_ms <= 0) {
      put_out(dir, p, n);
      return;
    }
    const auto due = Clock::now() + std::chrono::milliseconds(imp_.delay_ms + jitter(rng_));
    in_flight.emplace(due, std::make_pair(dir, std::vector<uint8_t>(p, p + n)));
  };
  while (!stop_) {
    pollfd fds[2] = {{sock_a_, POLLIN, 0}, {sock_b_, POLLIN, 0}};
    ::poll(fds, 2, 1);
    for (int dir = 0; dir < 2; ++dir) {
      if (fds[dir].revents & POLLIN) {
        // Reads at most 64 datagrams per wake so the other direction and the timed releases still
        // get serviced.
        for (int burst = 0; burst < 64; ++burst) {
          const ssize_t n = ::recv(fds[dir].fd, buf.data(), buf.size(), MSG_DONTWAIT);
          if (n <= 0) break;
          // Counts by the low three bits of the big-endian 16-bit field at bytes 6–7. Counting
          // happens before the loss draw, so dropped datagrams are counted too.
          if (n >= 8 && std::memcmp(buf.data(), "T2U.", 4) == 0) {
            counts_[dir][((buf[6] << 8) | buf[7]) & 7]++;
          }
          if (u(rng_) < imp_.loss) continue;
          // A datagram that ends up held goes out once; the duplicate draw applies only to
          // datagrams sent straight on.
          const int copies = u(rng_) < imp_.duplicate ? 2 : 1;
          // Only one datagram per direction is held at a time, so a reorder swaps a datagram with
          // its immediate successor.
          if (held[dir].empty() && u(rng_) < imp_.reorder) {
            held[dir].push_back({std::vector<uint8_t>(buf.begin(), buf.begin() + n), Clock::now()});
            continue;
          }
          for (int c = 0; c < copies; ++c) emit(dir, buf.data(), static_cast<size_t>(n));
          // A held datagram goes out behind the one that overtook it.
          for (auto& h : held[dir]) emit(dir, h.d.data(), h.d.size());
          held[dir].clear();
        }
      }
      // Nothing followed for a while: release what is held.
      const auto now = Clock::now();
      if (!held[dir].empty() && now - held[dir].front().since > std::chrono::milliseconds(3)) {
        for (auto& h : held[dir]) emit(dir, h.d.data(), h.d.size());
        held[dir].clear();
      }
    }
    const auto now = Clock::now();
    // Delivery resolution is about one poll cycle, so a 5 ms delay releases a little after its due
    // time.
    while (!in_flight.empty() && in_flight.begin()->first <= now) {
      auto& [dir, bytes] = in_flight.begin()->second;
      put_out(dir, bytes.data(), bytes.size());
      in_flight.erase(in_flight.begin());
    }
  }
}

// ---- TunnelPair ---------------------------------------------------------------

TunnelPair::TunnelPair(uint16_t target_port, const Options& opt, Relay* relay, const std::string& service) {
  uint16_t pa = 0, pb = 0;
  sock_a_ = bind_udp(&pa);
  sock_b_ = bind_udp(&pb);
  if (sock_a_ < 0 || sock_b_ < 0) return;
  for (int fd : {sock_a_, sock_b_}) enlarge_buffers(fd);
  // The relay is started with the contexts' own ports, and each socket is connected to the relay
  // port that will send to it. That lets connected UDP accept the relayed datagrams.
  if (relay) {
    connect_udp(sock_a_, relay->port_a());
    connect_udp(sock_b_, relay->port_b());
    relay->start(pa, pb);
  } else {
    connect_udp(sock_a_, pb);
    connect_udp(sock_b_, pa);
  }
  a_ = create_forward(sock_a_);
  b_ = create_forward(sock_b_);
  if (!a_ || !b_) return;
  for (T2uContext* c : {a_, b_}) {
    set_context_option(c, T2U_OPT_TIMEOUT_MS, opt.timeout_ms);
    set_context_option(c, T2U_OPT_CONNECT_ATTEMPTS, opt.attempts);
    set_context_option(c, T2U_OPT_WINDOW, opt.window);
    set_context_option(c, T2U_OPT_IDLE_TIMEOUT_S, opt.idle_s);
  }
  set_context_recovery(a_, opt.recovery_a);
  set_context_recovery(b_, opt.recovery_b);
  // Context b gets the rule naming the target address and port. Context a gets a rule with no
  // address and a local port. An early return here leaves listen_port_ at 0.
  if (!add_forward_rule(b_, 1, service.c_str(), "127.0.0.1", target_port)) return;
  // The listening port is picked free just before the bind; retry on a race.
  for (int i = 0; i < 20 && listen_port_ == 0; ++i) {
    const uint16_t p = pelora::testing::free_port(SOCK_STREAM);
    if (add_forward_rule(a_, 0, service.c_str(), nullptr, p)) listen_port_ = p;
  }
  // ok_ is set only on this path; every earlier return skips it.
  ok_ = listen_port_ != 0;
}

void TunnelPair::free_contexts() {
  if (a_) free_forward(a_);
  if (b_) free_forward(b_);
  a_ = b_ = nullptr;
}

TunnelPair::~TunnelPair() {
  free_contexts();
  if (sock_a_ >= 0) ::close(sock_a_);
  if (sock_b_ >= 0) ::close(sock_b_);
}

// ---- TcpSink --------------------------------------------------------------------

TcpSink::TcpSink() {
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(0);
  ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listen_, 16);
  port_ = local_port(listen_);
  thread_ = std::thread([this] { loop(); });
}

TcpSink::~TcpSink() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  ::close(listen_);
}

// Serves one connection at a time. Each accepted connection resets the live counters, and its
// totals are published only after it closes or stop_ is set.
void TcpSink::loop() {
  std::vector<uint8_t> buf(1 << 16);
  while (!stop_) {
    pollfd p{listen_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    const int c = ::accept(listen_, nullptr, nullptr);
    if (c < 0) continue;
    uint64_t h = kFnvSeed, total = 0;
    live_bytes_ = 0;
    longest_gap_ms_ = 0;
    auto last = std::chrono::steady_clock::now();
    while (!stop_) {
      pollfd q{c, POLLIN, 0};
      // The 20 ms poll timeout lets a destructor's stop_ end an idle connection.
      if (::poll(&q, 1, 20) <= 0) continue;
      const ssize_t n = ::recv(c, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      const auto now = std::chrono::steady_clock::now();
      const int64_t gap = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
      // Skipping the first read keeps the wait between accept and the first data out of
      // longest_gap_ms_.
      if (total > 0 && gap > longest_gap_ms_) longest_gap_ms_ = gap;
      last = now;
      h = fnv1a(h, buf.data(), static_cast<size_t>(n));
      total += static_cast<uint64_t>(n);
      live_bytes_ = total;
    }
    ::close(c);
    last_bytes_ = total;
    last_hash_ = h;
    // finished_ is incremented after last_bytes_ and last_hash_ are written, so a waiter on
    // finished_ reads this connection's totals.
    finished_++;
  }
}

// ---- streams ----------------------------------------------------------------------

uint64_t fnv1a(uint64_t h, const uint8_t* p, size_t n) {
  // Chaining is allowed: passing a previous result as h hashes concatenated buffers, matching a
  // single call over the whole data.
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  return h;
}

// Each byte depends only on seed and its absolute position, so chunks of any size and start
// reproduce the same stream.
void fill_stream(uint32_t seed, uint64_t off, uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const uint64_t pos = off + i;
    // Positions share one mixed word per 8-byte group, and the byte is taken low-first. For
    // example, pos 13 uses word index 1 and takes byte 5, a shift of 40.
    const uint64_t word = splitmix((static_cast<uint64_t>(seed) << 40) ^ (pos >> 3));
    p[i] = static_cast<uint8_t>(word >> ((pos & 7) * 8));
  }
}

// stall_ms becomes the socket send and receive timeout, so a silent peer makes recv fail with
// "receive stalled" instead of hanging.
EchoResult echo_transfer(uint16_t port, uint64_t bytes, uint32_t seed, int stall_ms) {
  EchoResult r;
  const int fd = connect_tcp(port, stall_ms);
  if (fd < 0) {
    r.error = "connect failed";
    return r;
  }
  std::atomic<bool> write_failed{false};
  uint64_t sent_hash = kFnvSeed;
  // Writing runs on its own thread while this thread reads the echo. This keeps both directions
  // draining, so a large transfer cannot fill every buffer and block both sides.
  std::thread writer([&] {
    std::vector<uint8_t> chunk(32768);
    uint64_t off = 0;
    while (off < bytes) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), bytes - off));
      fill_stream(seed, off, chunk.data(), n);
      sent_hash = fnv1a(sent_hash, chunk.data(), n);
      size_t done = 0;
      while (done < n) {
        const ssize_t w = ::send(fd, chunk.data() + done, n - done, MSG_NOSIGNAL);
        if (w <= 0) {
          write_failed = true;
          return;
        }
        done += static_cast<size_t>(w);
      }
      off += n;
    }
  });
  std::vector<uint8_t> buf(65536);
  uint64_t h = kFnvSeed, got = 0;
  while (got < bytes) {
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) {
      r.error = n == 0 ? "connection closed early" : "receive stalled";
      break;
    }
    h = fnv1a(h, buf.data(), static_cast<size_t>(n));
    got += static_cast<uint64_t>(n);
  }
  // Shutting down the socket makes a writer blocked in send fail, so the join below returns.
  if (!r.error.empty()) ::shutdown(fd, SHUT_RDWR);
  writer.join();
  ::close(fd);
  r.sent = bytes;
  r.received = got;
  r.sent_hash = sent_hash;
  r.received_hash = h;
  if (write_failed && r.error.empty()) r.error = "write failed";
  // Success needs no error, the full byte count and matching hashes. sent_hash is read only after
  // the join, so the writer's last update is visible.
  r.ok = r.error.empty() && got == bytes && h == sent_hash;
  return r;
}

// Returns the stream's hash for comparison with TcpSink's last_hash_, or 0 if connect or any send
// fails.
uint64_t send_stream(uint16_t port, uint64_t bytes, uint32_t seed) {
  const int fd = connect_tcp(port);
  if (fd < 0) return 0;
  std::vector<uint8_t> chunk(32768);
  uint64_t h = kFnvSeed, off = 0;
  while (off < bytes) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), bytes - off));
    fill_stream(seed, off, chunk.data(), n);
    h = fnv1a(h, chunk.data(), n);
    size_t done = 0;
    while (done < n) {
      const ssize_t w = ::send(fd, chunk.data() + done, n - done, MSG_NOSIGNAL);
      if (w <= 0) {
        ::close(fd);
        return 0;
      }
      done += static_cast<size_t>(w);
    }
    off += n;
  }
  ::close(fd);
  return h;
}

}  // namespace pelora::t2u::testkit
