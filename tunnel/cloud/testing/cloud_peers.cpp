/*
 * Starts and drives the peers that cloud client tests talk to: a coturn STUN server, the Python
 * cloud simulator, a TCP greeter that echoes, and an in-process simulated device. The two external
 * processes are launched through in_ns and write their logs into a per-object temp directory.
 * Readiness and listening ports are then read back from those logs or probed over STUN. Greeter
 * and CloudDevice each run one background thread that watches an atomic stop_ flag, and their
 * destructors set it and join. CloudDevice starts its tunnel thread only after register_with
 * succeeds, and kill frees the tunnel context under mu_ once that thread is joined.
 */
#include "tunnel/cloud/testing/cloud_peers.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>

#include "tools/cli/sim_net.h"
#include "tunnel/stun/stun.h"

namespace pelora::cloudtest {

using pelora::testing::Process;
using pelora::testing::read_file;
using pelora::testing::wait_until;

namespace {

// With an empty namespace the argv is returned unchanged; otherwise {"curl","-s",url} with ns "n1"
// becomes {"ip","netns","exec","n1","curl","-s",url}.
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
  // Each attempt that is not cut short picks a new free port pair; a caller-given port breaks out
  // after the first try (see the check at the loop's end), and ok_ ends the loop early.
  for (int attempt = 0; attempt < 5 && !ok_; ++attempt) {
    // coturn answers change-port from port + 1.
    port_ = port != 0 ? port : pelora::testing::free_port_pair();
    std::vector<std::string> argv = {"turnserver", "-n", "--no-cli", "--stun-only", "--no-software-attribute"};
    // Every address becomes a -L listening address; only the first one is reported by server() and
    // used for the readiness probe.
    for (const auto& a : addresses_) {
      argv.push_back("-L");
      argv.push_back(a);
    }
    argv.insert(argv.end(), {"-p", std::to_string(port_), "--log-file", "stdout", "--simple-log", "--pidfile",
                             dir_.file("turnserver.pid")});
    // Each attempt replaces proc_, releasing the previous attempt's Process.
    proc_ = std::make_unique<Process>(in_ns(ns, argv), dir_.file("turnserver.log"));
    // Ready once it answers a binding request on its primary address.
    if (!ns.empty()) {
      // Another namespace: the caller checks readiness from there.
      ok_ = proc_->running();
      // Here ok_ reflects only that the process is running, and no retry happens.
      break;
    }
    const std::string srv = server();
    ok_ = wait_until(
        [&] {
          // A dead process ends the wait early with false instead of probing for the full 20
          // seconds.
          if (!proc_->running()) return false;
          char ip[16];
          int p = 0;
          // Sends a real binding request from any local address and a random port; 0 comes back
          // only when a reply with the matching transaction id arrives from srv. A server_port of
          // 0 keeps the port parsed from srv.
          return Libcloud_StunGetMappedAddr("", 0, srv.c_str(), 0, ip, &p) == 0;
        },
        std::chrono::seconds(20));
    if (port != 0) break;
  }
}

std::string Coturn::log() const { return read_file(dir_.file("turnserver.log")); }

CloudSim::CloudSim(const std::string& devices_json, const std::vector<std::string>& extra, const std::string& bind,
                   const std::string& ns)
    : bind_(bind), ns_(ns) {
  {
    // The inner scope closes the stream, so the file is complete on disk before the simulator is
    // started.
    std::ofstream f(dir_.file("devices.json"));
    f << devices_json;
  }
  std::vector<std::string> argv = {"/usr/bin/python3", pelora::testing::source_dir() + "/tools/cloud_sim/pelora-cloud-sim",
                                   "--bind", bind, "--devices", dir_.file("devices.json")};
  argv.insert(argv.end(), extra.begin(), extra.end());
  proc_ = std::make_unique<Process>(in_ns(ns, argv), dir_.file("sim.log"));
  // Stops waiting as soon as the process exits, so a simulator that fails to start leaves port_ at
  // 0 and ok() false.
  wait_until([&] {
    return !proc_->running() || printed_port(read_file(dir_.file("sim.log")), "listening on") != 0;
  });
  const std::string out = read_file(dir_.file("sim.log"));
  port_ = printed_port(out, "listening on");
  // Read from the same log snapshot; if the push line was not printed yet, push_port_ stays 0 and
  // ok() is false.
  push_port_ = printed_port(out, "push on");
}

std::string CloudSim::requests() const {
  std::string out;
  // curl runs through in_ns with ns_, so the request goes out from the simulator's namespace; the
  // result of run is not checked and out holds whatever curl printed.
  pelora::testing::run(in_ns(ns_, {"curl", "-s", base() + "/sim/requests"}), &out);
  return out;
}

std::string CloudSim::post(const std::string& path, const std::string& json) const {
  std::string out;
  // The JSON body is a single argv element, so it reaches curl without any shell quoting.
  pelora::testing::run(in_ns(ns_, {"curl", "-s", "-X", "POST", "--data-binary", json, base() + path}), &out);
  return out;
}

std::string CloudSim::log() const { return read_file(dir_.file("sim.log")); }

}  // namespace pelora::cloudtest

namespace pelora::cloudtest {

Greeter::Greeter(std::string greeting) : greeting_(std::move(greeting)) {
  std::string error;
  // Port 0 lets the kernel pick; listen_on reports the chosen port in port_, and error is not
  // looked at.
  listen_ = pelora::tools::listen_on("127.0.0.1", 0, port_, error);
  // The thread starts last, after listen_ and port_ are set, since loop reads listen_.
  thread_ = std::thread([this] { loop(); });
}

Greeter::~Greeter() {
  // The loop notices stop_ within one 20 ms poll timeout; joining before closing listen_ keeps the
  // thread from polling a closed descriptor.
  stop_ = true;
  thread_.join();
  ::close(listen_);
}

void Greeter::loop() {
  std::vector<int> conns;
  while (!stop_) {
    // The poll set is rebuilt each round: index 0 is the listener, then the connections in conns
    // order.
    std::vector<pollfd> fds{{listen_, POLLIN, 0}};
    for (int c : conns) fds.push_back({c, POLLIN, 0});
    // The 20 ms timeout bounds how long stop_ can go unnoticed; timeouts and poll errors both just
    // loop.
    if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
    if (fds[0].revents & POLLIN) {
      const int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        // Counts every accepted connection, even when sending the greeting fails.
        ++accepted_;
        ::send(c, greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
        // A connection accepted now joins the poll set only in the next round, because fds is
        // already built.
        conns.push_back(c);
      }
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      // POLLHUP and POLLERR also lead to recv, which then returns 0 or -1 so the connection is
      // closed.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
      if (n > 0) {
        ::send(fds[i].fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
      } else {
        ::close(fds[i].fd);
        // Erasing from conns does not disturb this loop, which walks the separate fds snapshot.
        conns.erase(std::find(conns.begin(), conns.end(), fds[i].fd));
      }
    }
  }
  // Connections still open when stop_ is seen are closed here.
  for (int c : conns) ::close(c);
}

CloudDevice::CloudDevice(std::string name, std::map<std::string, uint16_t> services, const std::string& ip)
    : name_(std::move(name)) {
  // The map iterates in name order, so services_ is sorted by service name, each pointing at
  // 127.0.0.1.
  for (const auto& [service, port] : services) services_.push_back({service, "127.0.0.1", port});
  // open_socket binds on ip and fills port_ with the local port.
  fd_ = pelora::clouddevice::open_socket(ip, port_);
}

CloudDevice::~CloudDevice() {
  kill();
}

bool CloudDevice::register_with(const std::string& ip, uint16_t push_port) {
  // No thread is started when registration fails, which is why kill checks joinable before
  // joining.
  if (!pelora::clouddevice::register_socket(fd_, name_, ip, push_port, 20, stop_)) return false;
  thread_ = std::thread([this] { loop(); });
  return true;
}

void CloudDevice::loop() {
  pelora::clouddevice::TunnelEvents events;
  events.probed = [this](const std::string&, uint16_t) { ++probes_; };
  // Blocks until the phone's tunnel is set up or stop_ is set; each probe bumps probes_. A null
  // result returns with serving_ still false.
  T2uContext* ctx = pelora::clouddevice::await_tunnel(fd_, services_, stop_, events);
  if (ctx == nullptr) return;
  // ctx_ is published under mu_, the same lock kill takes before freeing it.
  std::lock_guard<std::mutex> lk(mu_);
  ctx_ = ctx;
  serving_ = true;
}

void CloudDevice::kill() {
  // Order matters: stop and join first so loop cannot store a context after it is freed, then free
  // ctx_ and close fd_. A second call finds ctx_ null and fd_ -1 and does nothing more.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lk(mu_);
  if (ctx_ != nullptr) free_forward(ctx_);
  ctx_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace pelora::cloudtest
