// Test and benchmark helpers for the tunnel: a seeded impairing UDP relay,
// a pair of tunnel contexts joined over loopback, a TCP sink and stream
// helpers. Not part of the library.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tunnel/t2u/t2u.h"

namespace pelora::t2u::testkit {

// A UDP socket bound to 127.0.0.1 on a free port (0 = any).
int bind_udp(uint16_t* port, uint16_t want = 0);
void connect_udp(int fd, uint16_t port);
// A blocking TCP connection to 127.0.0.1:port, or -1.
int connect_tcp(uint16_t port, int timeout_ms = 5000);
// Waits until something accepts on 127.0.0.1:port.
bool wait_listening(uint16_t port, int timeout_ms = 5000);

struct Impairment {
  double loss = 0;       // probability a datagram is dropped
  double reorder = 0;    // probability a datagram is held back behind the next one
  double duplicate = 0;  // probability a datagram is sent twice
  int delay_ms = 0;      // one-way delay of every datagram, each direction
  int jitter_ms = 0;     // plus a uniform 0..jitter_ms (may reorder close datagrams)
};

// Sits between two tunnel sockets: side A talks to port_a(), side B to
// port_b(). Datagrams are impaired with a seeded generator, independently
// per direction, and counted per type (read from the header bytes).
class Relay {
 public:
  Relay(uint32_t seed, Impairment imp);
  ~Relay();
  uint16_t port_a() const { return port_a_; }
  uint16_t port_b() const { return port_b_; }
  void start(uint16_t peer_a, uint16_t peer_b);
  void stop();
  // dir 0: A -> B, dir 1: B -> A. Type 0..7; counted before impairment.
  int count(int dir, int type) const { return counts_[dir][type & 7].load(); }

 private:
  void loop();
  int sock_a_ = -1, sock_b_ = -1;
  uint16_t port_a_ = 0, port_b_ = 0, peer_a_ = 0, peer_b_ = 0;
  Impairment imp_;
  std::mt19937 rng_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::atomic<int> counts_[2][8] = {};
};

// Two contexts over loopback, directly or through a relay; a mode-0 rule
// on A listening on listen_port() and a mode-1 rule on B pointing at
// target_port, both named `service`.
class TunnelPair {
 public:
  struct Options {
    uint64_t timeout_ms = 500, attempts = 3, window = 16, idle_s = 900;
    // Loss recovery of each end; off, an end behaves as the plain protocol.
    bool recovery_a = true, recovery_b = true;
  };
  // The options the cloud login gives its tunnel.
  static Options cloud_options() {
    Options o;
    o.timeout_ms = 2500;
    o.attempts = 16;
    o.window = 64;
    return o;
  }
  TunnelPair(uint16_t target_port, const Options& opt, Relay* relay = nullptr,
             const std::string& service = "echo");
  ~TunnelPair();
  bool ok() const { return ok_; }
  uint16_t listen_port() const { return listen_port_; }
  T2uContext* a() const { return a_; }
  T2uContext* b() const { return b_; }
  void free_contexts();

 private:
  bool ok_ = false;
  int sock_a_ = -1, sock_b_ = -1;
  T2uContext* a_ = nullptr;
  T2uContext* b_ = nullptr;
  uint16_t listen_port_ = 0;
};

// Accepts connections and reads each to its end, keeping the byte count and
// an FNV-1a hash of the last finished connection.
class TcpSink {
 public:
  TcpSink();
  ~TcpSink();
  uint16_t port() const { return port_; }
  int finished() const { return finished_.load(); }
  uint64_t last_bytes() const { return last_bytes_.load(); }
  uint64_t last_hash() const { return last_hash_.load(); }
  uint64_t live_bytes() const { return live_bytes_.load(); }
  // Longest pause between two reads of the current connection, after its first byte.
  int64_t longest_gap_ms() const { return longest_gap_ms_.load(); }

 private:
  void loop();
  int listen_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::atomic<int> finished_{0};
  std::atomic<uint64_t> last_bytes_{0}, last_hash_{0}, live_bytes_{0};
  std::atomic<int64_t> longest_gap_ms_{0};
};

uint64_t fnv1a(uint64_t h, const uint8_t* p, size_t n);
inline constexpr uint64_t kFnvSeed = 1469598103934665603ull;
// Deterministic pseudo-random bytes for stream `seed`, from offset `off`.
void fill_stream(uint32_t seed, uint64_t off, uint8_t* p, size_t n);

struct EchoResult {
  bool ok = false;
  uint64_t sent = 0, received = 0, sent_hash = 0, received_hash = 0;
  std::string error;
};
// Writes `bytes` of stream `seed` to 127.0.0.1:port while reading the echo
// back; compares hashes. Gives up when no byte moves for `stall_ms`.
EchoResult echo_transfer(uint16_t port, uint64_t bytes, uint32_t seed, int stall_ms = 20000);

// Writes `bytes` of stream `seed` to port and closes; returns the hash sent
// (0 when the connection failed).
uint64_t send_stream(uint16_t port, uint64_t bytes, uint32_t seed);

}  // namespace pelora::t2u::testkit
