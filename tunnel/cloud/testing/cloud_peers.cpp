#include "tunnel/cloud/testing/cloud_peers.h"

#include <sys/socket.h>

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
