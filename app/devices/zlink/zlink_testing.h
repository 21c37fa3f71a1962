// Test helpers for the provisioning datagrams: the destinations one cycle
// of a payload takes, and a socket joined to multicast groups on the
// sender's port that records each datagram's destination. Used only inside
// network namespaces the tests make.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/devices/zlink/zlink_sender.h"

namespace pelora::app::testing {

using Bytes = std::vector<uint8_t>;

// The addresses of one cycle as the coding gives them, header first.
inline std::vector<std::string> cycle_of(const Bytes& b) {
  uint8_t c = 0;
  for (uint8_t x : b) c ^= x;
  std::vector<std::string> out = {"239.0." + std::to_string(b.size()) + "." + std::to_string(c)};
  for (size_t i = 0; i < b.size(); i += 2) {
    out.push_back("239." + std::to_string(i / 2 + 1) + "." + std::to_string(b[i]) + "." +
                  std::to_string(i + 1 < b.size() ? b[i + 1] : 0));
  }
  return out;
}

// A socket on port 14340 joined to every group of the payloads, reporting
// each datagram's destination address.
class GroupReceiver {
 public:
  explicit GroupReceiver(const std::set<std::string>& groups) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(ZlinkSender::kPort);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    for (const std::string& g : groups) {
      ip_mreqn m{};
      inet_pton(AF_INET, g.c_str(), &m.imr_multiaddr);
      m.imr_ifindex = 1;  // lo, the namespace's only interface
      ok_ = ok_ && ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
    }
    thread_ = std::thread([this] { loop(); });
  }
  ~GroupReceiver() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  bool ok() const { return ok_; }
  std::vector<std::pair<std::string, Bytes>> take() {
    std::lock_guard<std::mutex> g(mu_);
    return got_;
  }

 private:
  void loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      uint8_t buf[64];
      char ctl[256];
      iovec iov{buf, sizeof buf};
      msghdr msg{};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = ctl;
      msg.msg_controllen = sizeof ctl;
      const ssize_t n = ::recvmsg(fd_, &msg, 0);
      if (n < 0) continue;
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
        const auto* info = reinterpret_cast<const in_pktinfo*>(CMSG_DATA(c));
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &info->ipi_addr, text, sizeof text);
        std::lock_guard<std::mutex> g(mu_);
        got_.emplace_back(text, Bytes(buf, buf + n));
      }
    }
  }
  int fd_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::pair<std::string, Bytes>> got_;
};

}  // namespace pelora::app::testing
