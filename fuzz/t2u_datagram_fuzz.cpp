// Tunnel datagrams on a live context: a fresh context with a service rule
// (to a local TCP listener) and a listening rule takes a run of datagrams,
// each "u16 length, bytes", on its loop thread, then is freed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <vector>

#include "tunnel/t2u/t2u.h"
#include "tunnel/t2u/t2u_internal.h"
#include "tunnel/t2u/t2u_wire.h"

namespace {

// Opens an IPv4 socket of the given type, bound to loopback on a port the kernel picks (the zeroed
// address asks for port 0), and returns that port through port; a failure in socket, bind or
// getsockname aborts the run.
int bound_socket(int type, uint16_t* port) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    std::abort();
  *port = ntohs(a.sin_port);
  return fd;
}

// For the datagram sockets here, connecting fixes the one loopback peer that their sends go to;
// any failure aborts.
void connect_to(int fd, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
}

// Process-wide state built on the first input: service is the listening TCP socket the service
// rule points at, and peer is the nonblocking UDP socket that every context's socket is connected
// to.
struct Env {
  int service = -1, peer = -1;
  uint16_t service_port = 0, peer_port = 0;
  T2uContext* anchor = nullptr;  // keeps the loop thread between inputs
  int anchor_sock = -1;
  Env() {
    t2u_set_log_callback(nullptr);
    service = bound_socket(SOCK_STREAM | SOCK_NONBLOCK, &service_port);
    if (::listen(service, 128) != 0) std::abort();
    peer = bound_socket(SOCK_DGRAM | SOCK_NONBLOCK, &peer_port);
    uint16_t unused = 0;
    anchor_sock = bound_socket(SOCK_DGRAM, &unused);
    connect_to(anchor_sock, peer_port);
    anchor = create_forward(anchor_sock);
    if (!anchor) std::abort();
  }
  // Clears what an input left behind so the next one starts without a backlog. It discards each
  // datagram queued on peer and accepts and closes each pending connection on service; both loops
  // end once the nonblocking calls find nothing more.
  void drain() {
    char b[2048];
    while (::recv(peer, b, sizeof b, MSG_DONTWAIT) > 0) {
    }
    for (int c; (c = ::accept4(service, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) ::close(c);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Env env;
  uint16_t port = 0;
  // Each input gets a new socket connected to the shared peer, and a new context on that socket.
  const int sock = bound_socket(SOCK_DGRAM, &port);
  connect_to(sock, env.peer_port);
  T2uContext* ctx = create_forward(sock);
  if (!ctx) std::abort();
  // The counter is reset to 1 on every input, so each input starts from the same session counter
  // value.
  pelora::t2u::set_session_counter(1);
  add_forward_rule(ctx, 1, "svc", "127.0.0.1", env.service_port);
  add_forward_rule(ctx, 0, "lst", "127.0.0.1", 0);
  FuzzedDataProvider in(data, size);
  while (in.remaining_bytes() > 0) {
    // The bound lets lengths run up to 8 bytes past kMaxDatagram. ConsumeBytes returns fewer bytes
    // once the input runs short, and a length of 0 sends an empty datagram.
    const auto len = in.ConsumeIntegralInRange<uint16_t>(0, pelora::t2u::kMaxDatagram + 8);
    const std::vector<uint8_t> datagram = in.ConsumeBytes<uint8_t>(len);
    pelora::t2u::dispatch_for_testing(ctx, datagram.data(), datagram.size());
  }
  // The context is freed before the socket it was created on is closed.
  free_forward(ctx);
  ::close(sock);
  env.drain();
  return 0;
}
