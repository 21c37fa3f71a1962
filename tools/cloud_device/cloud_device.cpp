/*
 * Implements the device side of the tunnel in three steps on one UDP socket: open_socket binds it,
 * register_socket announces it to the push port, and await_tunnel answers the service and the
 * phone on it. await_tunnel keeps one piece of state, the session from the latest TryStun push.
 * Only probes naming that session are answered. Once a probe shows the phone has seen the device,
 * the socket is connected to the phone and handed to create_forward.
 */
#include "tools/cloud_device/cloud_device.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace pelora::clouddevice {

namespace {

sockaddr_in addr_of(const std::string& ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  return a;
}

// The text between `open` and the next '<'.
std::string text_of(const std::string& msg, const std::string& open) {
  // Given "<cid>42</cid>" and "<cid>", this returns "42". With no later '<' it returns the rest of
  // the message, and with `open` absent it returns an empty string.
  const auto a = msg.find(open);
  if (a == std::string::npos) return {};
  const auto b = msg.find('<', a + open.size());
  return msg.substr(a + open.size(), b == std::string::npos ? std::string::npos : b - a - open.size());
}

}  // namespace

int open_socket(const std::string& ip, uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Binding port 0 lets the kernel choose a port, which getsockname then reads back into `port`.
  sockaddr_in me = addr_of(ip, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  socklen_t len = sizeof me;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len);
  port = ntohs(me.sin_port);
  return fd;
}

bool register_socket(int fd, const std::string& name, const std::string& ip, uint16_t push_port, int attempts,
                     const std::atomic<bool>& stop) {
  const std::string msg = "<t>Register</t><n>" + name + "</n>";
  const sockaddr_in to = addr_of(ip, push_port);
  // Each attempt resends the message, so a lost datagram or reply costs only one 250 ms wait;
  // `stop` is checked between attempts only.
  for (int attempt = 0; attempt < attempts && !stop; ++attempt) {
    ::sendto(fd, msg.data(), msg.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 250) != 1) continue;
    char buf[256];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // The reply must equal "<r>Ok</r>" exactly; any other datagram uses up the attempt.
    if (n > 0 && std::string(buf, static_cast<size_t>(n)) == "<r>Ok</r>") return true;
  }
  return false;
}

T2uContext* await_tunnel(int fd, const std::vector<Service>& services, const std::atomic<bool>& stop,
                         const TunnelEvents& events) {
  // The session is empty until the first TryStun, and each later TryStun replaces it.
  std::string session;
  while (!stop) {
    pollfd p{fd, POLLIN, 0};
    // The short 20 ms poll lets `stop` end the loop quickly.
    if (::poll(&p, 1, 20) <= 0) continue;
    char buf[2048];
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
    if (n <= 0) continue;
    const std::string msg(buf, static_cast<size_t>(n));
    if (msg.find("<t>TryStun</t>") != std::string::npos) {
      // The phone's public address as the service saw it ("<sp>p1;p2"):
      // a knock from here opens our NAT towards it.
      session = text_of(msg, "<cid>");
      const std::string sp = text_of(msg, "<sp>");
      const auto semi = sp.find(';');
      const long port = semi == std::string::npos ? 0 : std::strtol(sp.c_str() + semi + 1, nullptr, 10);
      if (port <= 0 || port > 65535) continue;
      const std::string phone_ip = text_of(msg, "<ci>");
      const sockaddr_in phone = addr_of(phone_ip, static_cast<uint16_t>(port));
      const std::string knock = "<root><PeerID>" + session + "</PeerID><PeerIP></PeerIP><PeerPort>0</PeerPort></root>";
      ::sendto(fd, knock.data(), knock.size(), 0, reinterpret_cast<const sockaddr*>(&phone), sizeof phone);
      if (events.knocked) events.knocked(session, phone_ip, static_cast<uint16_t>(port));
      continue;
    }
    // Only datagrams starting with "<root><PeerID>" whose PeerID equals the current session count
    // as probes.
    if (msg.rfind("<root><PeerID>", 0) != 0 || session.empty() || text_of(msg, "<PeerID>") != session) continue;
    char ip[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    if (events.probed) events.probed(ip, ntohs(from.sin_port));
    // Tell the phone where its probes come from.
    const std::string answer = "<root><PeerID>" + session + "</PeerID><PeerIP>" + ip + "</PeerIP><PeerPort>" +
                               std::to_string(ntohs(from.sin_port)) + "</PeerPort></root>";
    ::sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), fl);
    // An empty PeerIP means the phone has not yet heard our answer, so the loop keeps waiting.
    if (text_of(msg, "<PeerIP>").empty()) continue;
    // The phone has seen us: the path is open both ways.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&from), fl) != 0) continue;
    T2uContext* ctx = create_forward(fd);
    if (ctx == nullptr) return nullptr;
    for (const Service& s : services) {
      // A refused rule is only reported; the context is still returned with the remaining
      // services.
      if (add_forward_rule(ctx, 1, s.name.c_str(), s.ip.c_str(), s.port) == nullptr && events.refused)
        events.refused(s.name);
    }
    return ctx;
  }
  return nullptr;
}

}  // namespace pelora::clouddevice
