// A device behind NAT as the cloud service sees it, written from the wire
// format alone: it registers its UDP address with the service's push port
// ("<t>Register</t><n>NAME</n>", answered "<r>Ok</r>"), knocks towards the
// phone when the service pushes "<t>TryStun</t>" with the phone's address,
// answers the phone's XML probes with the address they came from, and once
// the phone has seen it serves its TCP services on the punched socket
// through t2u mode-1 rules. Each tunnel keeps its socket; the device then
// registers a fresh one, so the next session gets a tunnel of its own (the
// service pushes to the address registered last). Every tunnel lasts until
// the program ends.
//
//   pelora-cloud-device --name NAME --push IP:PORT [--bind IP]
//                       --service NAME=IP:PORT [--service ...]
//
// Prints "device on IP:PORT", "registered", "probe from IP:PORT" and
// "serving" lines (again for each tunnel); runs until SIGTERM or SIGINT.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tunnel/t2u/t2u.h"

namespace {

std::atomic<bool> g_stop{false};

void on_signal(int) { g_stop = true; }

struct Service {
  std::string name, ip;
  uint16_t port = 0;
};

bool split_address(const std::string& text, std::string* ip, uint16_t* port) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  *ip = text.substr(0, colon);
  const long p = std::strtol(text.c_str() + colon + 1, nullptr, 10);
  if (p <= 0 || p > 65535) return false;
  *port = static_cast<uint16_t>(p);
  in_addr a{};
  return ::inet_pton(AF_INET, ip->c_str(), &a) == 1;
}

sockaddr_in addr_of(const std::string& ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  return a;
}

// The text between `open` and the next '<'.
std::string text_of(const std::string& msg, const std::string& open) {
  const auto a = msg.find(open);
  if (a == std::string::npos) return {};
  const auto b = msg.find('<', a + open.size());
  return msg.substr(a + open.size(), b == std::string::npos ? std::string::npos : b - a - open.size());
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

int usage() {
  std::fprintf(stderr, "usage: pelora-cloud-device --name NAME --push IP:PORT [--bind IP] --service NAME=IP:PORT...\n");
  return 2;
}

bool register_with(int fd, const std::string& name, const sockaddr_in& push) {
  const std::string msg = "<t>Register</t><n>" + name + "</n>";
  for (int attempt = 0; attempt < 40 && !g_stop; ++attempt) {
    ::sendto(fd, msg.data(), msg.size(), 0, reinterpret_cast<const sockaddr*>(&push), sizeof push);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 250) != 1) continue;
    char buf[256];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0 && std::string(buf, static_cast<size_t>(n)) == "<r>Ok</r>") return true;
  }
  return false;
}

// A punched socket and the t2u context serving the device on it.
struct Tunnel {
  int fd = -1;
  T2uContext* ctx = nullptr;
};

// A fresh UDP socket registered with the service under `name`; -1 when it
// cannot be bound or the service does not answer.
int open_registered(const std::string& name, const std::string& bind_ip, const sockaddr_in& push) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in me = addr_of(bind_ip, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0) {
    std::perror("bind");
    if (fd >= 0) ::close(fd);
    return -1;
  }
  socklen_t ml = sizeof me;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&me), &ml);
  char my_ip[16];
  ::inet_ntop(AF_INET, &me.sin_addr, my_ip, sizeof my_ip);
  say("device on " + std::string(my_ip) + ":" + std::to_string(ntohs(me.sin_port)));
  if (!register_with(fd, name, push)) {
    if (!g_stop) std::fprintf(stderr, "the cloud service did not answer the registration\n");
    ::close(fd);
    return -1;
  }
  say("registered");
  return fd;
}

// Waits on `fd` for a TryStun push and the phone's probes, then serves the
// services on it. The context, or null on a stop or when none can be made.
T2uContext* await_tunnel(int fd, const std::vector<Service>& services) {
  std::string session;
  while (!g_stop) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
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
      const sockaddr_in phone = addr_of(text_of(msg, "<ci>"), static_cast<uint16_t>(port));
      const std::string knock = "<root><PeerID>" + session + "</PeerID><PeerIP></PeerIP><PeerPort>0</PeerPort></root>";
      ::sendto(fd, knock.data(), knock.size(), 0, reinterpret_cast<const sockaddr*>(&phone), sizeof phone);
      say("trystun " + session + " knock " + text_of(msg, "<ci>") + ":" + std::to_string(port));
      continue;
    }
    if (msg.rfind("<root><PeerID>", 0) != 0 || session.empty() || text_of(msg, "<PeerID>") != session) continue;
    char ip[16];
    ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    say("probe from " + std::string(ip) + ":" + std::to_string(ntohs(from.sin_port)));
    // Tell the phone where its probes come from.
    const std::string answer = "<root><PeerID>" + session + "</PeerID><PeerIP>" + ip + "</PeerIP><PeerPort>" +
                               std::to_string(ntohs(from.sin_port)) + "</PeerPort></root>";
    ::sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), fl);
    if (text_of(msg, "<PeerIP>").empty()) continue;
    // The phone has seen us: the path is open both ways.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&from), fl) != 0) continue;
    T2uContext* ctx = create_forward(fd);
    if (ctx == nullptr) {
      std::fprintf(stderr, "no tunnel context\n");
      return nullptr;
    }
    for (const Service& s : services) {
      if (add_forward_rule(ctx, 1, s.name.c_str(), s.ip.c_str(), s.port) == nullptr)
        std::fprintf(stderr, "rule %s refused\n", s.name.c_str());
    }
    say("serving");
    return ctx;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  std::string name, bind_ip = "0.0.0.0", push_ip;
  uint16_t push_port = 0;
  std::vector<Service> services;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i], val = argv[i + 1];
    if (opt == "--name") {
      name = val;
    } else if (opt == "--bind") {
      bind_ip = val;
    } else if (opt == "--push") {
      if (!split_address(val, &push_ip, &push_port)) return usage();
    } else if (opt == "--service") {
      const auto eq = val.find('=');
      Service s;
      if (eq == std::string::npos || eq == 0 || !split_address(val.substr(eq + 1), &s.ip, &s.port)) return usage();
      s.name = val.substr(0, eq);
      services.push_back(std::move(s));
    } else {
      return usage();
    }
  }
  if (argc % 2 != 1 || name.empty() || push_port == 0 || services.empty()) return usage();
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  const sockaddr_in push = addr_of(push_ip, push_port);
  std::vector<Tunnel> tunnels;
  while (!g_stop) {
    const int fd = open_registered(name, bind_ip, push);
    // Without a first registration no phone can ever reach the device; a
    // later failure only stops new sessions, the tunnels up go on.
    if (fd < 0 && tunnels.empty()) return 1;
    if (fd < 0) break;
    T2uContext* ctx = await_tunnel(fd, services);
    if (ctx == nullptr) {
      ::close(fd);
      break;
    }
    tunnels.push_back({fd, ctx});
  }
  while (!g_stop) ::poll(nullptr, 0, 50);
  for (const Tunnel& t : tunnels) {
    free_forward(t.ctx);
    ::close(t.fd);
  }
  return 0;
}
