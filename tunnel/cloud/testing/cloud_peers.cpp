#include "tunnel/cloud/testing/cloud_peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>

#include "tunnel/stun/stun.h"

namespace pelora::cloudtest {

using pelora::testing::Process;
using pelora::testing::read_file;
using pelora::testing::wait_until;

namespace {

std::vector<std::string> in_ns(const std::string& ns, std::vector<std::string> argv) {
  if (ns.empty()) return argv;
  std::vector<std::string> full = {"ip", "netns", "exec", ns};
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

uint16_t printed_port(const std::string& out, const char* what) {
  std::smatch m;
  const std::regex re(std::string(what) + " [0-9.]+:([0-9]+)");
  if (!std::regex_search(out, m, re)) return 0;
  return static_cast<uint16_t>(std::stoi(m[1]));
}

}  // namespace

Coturn::Coturn(std::vector<std::string> addresses, uint16_t port, const std::string& ns)
    : addresses_(std::move(addresses)) {
  if (!pelora::testing::have_program("turnserver")) return;
  for (int attempt = 0; attempt < 5 && !ok_; ++attempt) {
    // coturn answers change-port from port + 1.
    port_ = port != 0 ? port : pelora::testing::free_port_pair();
    std::vector<std::string> argv = {"turnserver", "-n", "--no-cli", "--stun-only", "--no-software-attribute"};
    for (const auto& a : addresses_) {
      argv.push_back("-L");
      argv.push_back(a);
    }
    argv.insert(argv.end(), {"-p", std::to_string(port_), "--log-file", "stdout", "--simple-log", "--pidfile",
                             dir_.file("turnserver.pid")});
    proc_ = std::make_unique<Process>(in_ns(ns, argv), dir_.file("turnserver.log"));
    // Ready once it answers a binding request on its primary address.
    if (!ns.empty()) {
      // Another namespace: the caller checks readiness from there.
      ok_ = proc_->running();
      break;
    }
    const std::string srv = server();
    ok_ = wait_until(
        [&] {
          if (!proc_->running()) return false;
          char ip[16];
          int p = 0;
          return Libcloud_StunGetMappedAddr("", 0, srv.c_str(), 0, ip, &p) == 0;
        },
        std::chrono::seconds(20));
    if (port != 0) break;
  }
}

std::string Coturn::log() const { return read_file(dir_.file("turnserver.log")); }

CloudSim::CloudSim(const std::string& devices_json, const std::string& bind, const std::string& ns)
    : bind_(bind), ns_(ns) {
  {
    std::ofstream f(dir_.file("devices.json"));
    f << devices_json;
  }
  proc_ = std::make_unique<Process>(
      in_ns(ns, {"/usr/bin/python3", pelora::testing::source_dir() + "/tools/cloud_sim/pelora-cloud-sim", "--bind",
                 bind, "--devices", dir_.file("devices.json")}),
      dir_.file("sim.log"));
  wait_until([&] {
    return !proc_->running() || printed_port(read_file(dir_.file("sim.log")), "listening on") != 0;
  });
  const std::string out = read_file(dir_.file("sim.log"));
  port_ = printed_port(out, "listening on");
  push_port_ = printed_port(out, "push on");
}

std::string CloudSim::requests() const {
  std::string out;
  pelora::testing::run(in_ns(ns_, {"curl", "-s", base() + "/sim/requests"}), &out);
  return out;
}

std::string CloudSim::post(const std::string& path, const std::string& json) const {
  std::string out;
  pelora::testing::run(in_ns(ns_, {"curl", "-s", "-X", "POST", "--data-binary", json, base() + path}), &out);
  return out;
}

std::string CloudSim::log() const { return read_file(dir_.file("sim.log")); }

}  // namespace pelora::cloudtest

namespace pelora::cloudtest {

namespace {

sockaddr_in addr_of(const std::string& ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  return a;
}

std::string text_of(const std::string& msg, const std::string& open) {
  const auto a = msg.find(open);
  if (a == std::string::npos) return {};
  const auto b = msg.find('<', a + open.size());
  return msg.substr(a + open.size(), b == std::string::npos ? std::string::npos : b - a - open.size());
}

}  // namespace

Greeter::Greeter(std::string greeting) : greeting_(std::move(greeting)) {
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = addr_of("127.0.0.1", 0);
  ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listen_, 16);
  socklen_t l = sizeof a;
  ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &l);
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { loop(); });
}

Greeter::~Greeter() {
  stop_ = true;
  thread_.join();
  ::close(listen_);
}

void Greeter::loop() {
  std::vector<int> conns;
  while (!stop_) {
    std::vector<pollfd> fds{{listen_, POLLIN, 0}};
    for (int c : conns) fds.push_back({c, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
    if (fds[0].revents & POLLIN) {
      const int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        ++accepted_;
        ::send(c, greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
        conns.push_back(c);
      }
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
      if (n > 0) {
        ::send(fds[i].fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
      } else {
        ::close(fds[i].fd);
        conns.erase(std::find(conns.begin(), conns.end(), fds[i].fd));
      }
    }
  }
  for (int c : conns) ::close(c);
}

CloudDevice::CloudDevice(std::string name, std::map<std::string, uint16_t> services, const std::string& ip)
    : name_(std::move(name)), services_(std::move(services)) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = addr_of(ip, 0);
  ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t l = sizeof a;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l);
  port_ = ntohs(a.sin_port);
}

CloudDevice::~CloudDevice() {
  kill();
}

bool CloudDevice::register_with(const std::string& ip, uint16_t push_port) {
  const std::string msg = "<t>Register</t><n>" + name_ + "</n>";
  const sockaddr_in to = addr_of(ip, push_port);
  for (int attempt = 0; attempt < 20; ++attempt) {
    ::sendto(fd_, msg.data(), msg.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 250) != 1) continue;
    char buf[256];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n > 0 && std::string(buf, static_cast<size_t>(n)) == "<r>Ok</r>") {
      thread_ = std::thread([this] { loop(); });
      return true;
    }
  }
  return false;
}

void CloudDevice::loop() {
  std::string session;
  while (!stop_ && !serving_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    char buf[2048];
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
    if (n <= 0) continue;
    const std::string msg(buf, static_cast<size_t>(n));
    if (msg.find("<t>TryStun</t>") != std::string::npos) {
      // The phone's address as the service saw it; knock first.
      session = text_of(msg, "<cid>");
      const std::string sp = text_of(msg, "<sp>");
      const auto semi = sp.find(';');
      const int port = semi == std::string::npos ? 0 : std::atoi(sp.c_str() + semi + 1);
      const sockaddr_in phone = addr_of(text_of(msg, "<ci>"), static_cast<uint16_t>(port));
      const std::string probe = "<root><PeerID>" + session + "</PeerID><PeerIP></PeerIP><PeerPort>0</PeerPort></root>";
      ::sendto(fd_, probe.data(), probe.size(), 0, reinterpret_cast<const sockaddr*>(&phone), sizeof phone);
      continue;
    }
    if (msg.rfind("<root><PeerID>", 0) != 0 || session.empty() || text_of(msg, "<PeerID>") != session) continue;
    ++probes_;
    // Tell the phone where its probes come from.
    char ip[16];
    ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    const std::string answer = "<root><PeerID>" + session + "</PeerID><PeerIP>" + ip + "</PeerIP><PeerPort>" +
                               std::to_string(ntohs(from.sin_port)) + "</PeerPort></root>";
    ::sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), fl);
    if (text_of(msg, "<PeerIP>").empty()) continue;
    // The phone has seen us: the path is open.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&from), fl) != 0) continue;
    std::lock_guard<std::mutex> lk(mu_);
    ctx_ = create_forward(fd_);
    if (ctx_ == nullptr) continue;
    for (const auto& [service, tcp] : services_) add_forward_rule(ctx_, 1, service.c_str(), "127.0.0.1", tcp);
    serving_ = true;
  }
}

void CloudDevice::kill() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lk(mu_);
  if (ctx_ != nullptr) free_forward(ctx_);
  ctx_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace pelora::cloudtest
