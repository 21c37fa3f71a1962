// A device behind NAT as the cloud service sees it (cloud_device.h): it
// registers with the service, answers the phone's probes and serves its TCP
// services through the tunnel. Each tunnel keeps its socket; the device then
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
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tools/cloud_device/cloud_device.h"

namespace {

using pelora::clouddevice::Service;

std::atomic<bool> g_stop{false};

void on_signal(int) { g_stop = true; }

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

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

int usage() {
  std::fprintf(stderr, "usage: pelora-cloud-device --name NAME --push IP:PORT [--bind IP] --service NAME=IP:PORT...\n");
  return 2;
}

// A punched socket and the t2u context serving the device on it.
struct Tunnel {
  int fd = -1;
  T2uContext* ctx = nullptr;
};

// A fresh UDP socket registered with the service under `name`; -1 when it
// cannot be bound or the service does not answer.
int open_registered(const std::string& name, const std::string& bind_ip, const std::string& push_ip,
                    uint16_t push_port) {
  uint16_t port = 0;
  const int fd = pelora::clouddevice::open_socket(bind_ip, port);
  if (fd < 0) {
    std::perror("bind");
    return -1;
  }
  say("device on " + bind_ip + ":" + std::to_string(port));
  if (!pelora::clouddevice::register_socket(fd, name, push_ip, push_port, 40, g_stop)) {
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
  pelora::clouddevice::TunnelEvents events;
  events.knocked = [](const std::string& session, const std::string& ip, uint16_t port) {
    say("trystun " + session + " knock " + ip + ":" + std::to_string(port));
  };
  events.probed = [](const std::string& ip, uint16_t port) {
    say("probe from " + ip + ":" + std::to_string(port));
  };
  events.refused = [](const std::string& service) { std::fprintf(stderr, "rule %s refused\n", service.c_str()); };
  T2uContext* ctx = pelora::clouddevice::await_tunnel(fd, services, g_stop, events);
  if (ctx == nullptr && !g_stop) std::fprintf(stderr, "no tunnel context\n");
  if (ctx != nullptr) say("serving");
  return ctx;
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

  std::vector<Tunnel> tunnels;
  while (!g_stop) {
    const int fd = open_registered(name, bind_ip, push_ip, push_port);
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
