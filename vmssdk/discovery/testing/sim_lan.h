// A small LAN of network namespaces for the search's tests and benchmark.
//
// The calling process moves into a network namespace of its own (so the
// search, tshark and onvif-util run there) holding a veth named "en0" at
// 169.254.77.1/24; a switch namespace bridges it to one namespace per
// simulated responder (169.254.77.10 upward), each running the simulator of
// tools/wsd_sim. Link-local addresses only, inside namespaces this object
// creates and deletes.
#pragma once

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/testing/test_support.h"

namespace pelora::vmstest {

class SimLan {
 public:
  static constexpr const char* kProbeAddress = "169.254.77.1";

  // False (with a reason) where namespaces cannot be made here.
  static bool Available(std::string* why) {
    if (::geteuid() != 0) return *why = "network namespaces need root", false;
    for (const char* p : {"ip", "/usr/bin/python3"})
      if (!pelora::testing::have_program(p) && ::access(p, X_OK) != 0) return *why = std::string(p) + " missing", false;
    return true;
  }

  // Moves this process into a fresh network namespace and builds the switch.
  SimLan() : prefix_("pelora-dsc-" + std::to_string(::getpid())) {
    ok_ = ::unshare(CLONE_NEWNET) == 0;
    if (!ok_) return;
    ok_ = sh({"ip", "link", "set", "lo", "up"}) && sh({"ip", "netns", "add", sw()}) &&
          sh({"ip", "netns", "exec", sw(), "ip", "link", "add", "br0", "type", "bridge"}) &&
          sh({"ip", "netns", "exec", sw(), "ip", "link", "set", "br0", "up"}) &&
          sh({"ip", "link", "add", "en0", "type", "veth", "peer", "name", "p0", "netns", sw()}) &&
          sh({"ip", "netns", "exec", sw(), "ip", "link", "set", "p0", "master", "br0"}) &&
          sh({"ip", "netns", "exec", sw(), "ip", "link", "set", "p0", "up"}) &&
          sh({"ip", "addr", "add", std::string(kProbeAddress) + "/24", "dev", "en0"}) &&
          sh({"ip", "link", "set", "en0", "up"}) && sh({"ip", "route", "add", "224.0.0.0/4", "dev", "en0"});
  }

  ~SimLan() {
    responders_.clear();  // stops the simulators
    for (const std::string& ns : namespaces_) sh({"ip", "netns", "del", ns});
    sh({"ip", "netns", "del", sw()});
  }

  bool ok() const { return ok_; }
  static std::string address(int index) { return "169.254.77." + std::to_string(10 + index); }

  // Starts responder `index` with the devices of `devices_json` (a JSON
  // array); "{ip}" in it stands for the responder's address.
  bool AddResponder(int index, std::string devices_json) {
    const std::string ns = prefix_ + "-r" + std::to_string(index);
    const std::string ip = address(index);
    const std::string port = "r" + std::to_string(index);
    for (size_t p; (p = devices_json.find("{ip}")) != std::string::npos;) devices_json.replace(p, 4, ip);
    if (!(sh({"ip", "netns", "add", ns}) && (namespaces_.push_back(ns), true) &&
          sh({"ip", "link", "add", "eth0", "netns", ns, "type", "veth", "peer", "name", port, "netns", sw()}) &&
          sh({"ip", "netns", "exec", sw(), "ip", "link", "set", port, "master", "br0"}) &&
          sh({"ip", "netns", "exec", sw(), "ip", "link", "set", port, "up"}) &&
          sh({"ip", "netns", "exec", ns, "ip", "addr", "add", ip + "/24", "dev", "eth0"}) &&
          sh({"ip", "netns", "exec", ns, "ip", "link", "set", "eth0", "up"}) &&
          sh({"ip", "netns", "exec", ns, "ip", "link", "set", "lo", "up"}) &&
          sh({"ip", "netns", "exec", ns, "ip", "route", "add", "224.0.0.0/4", "dev", "eth0"})))
      return false;
    const std::string cfg = dir_.file(ns + ".json");
    std::ofstream(cfg) << R"({"interface_address":")" << ip << R"(","devices":)" << devices_json << "}";
    const std::string log = dir_.file(ns + ".log");
    responders_.push_back(std::make_unique<pelora::testing::Process>(
        std::vector<std::string>{"ip", "netns", "exec", ns, "/usr/bin/python3",
                                 pelora::testing::source_dir() + "/tools/wsd_sim/pelora_wsd_sim.py", cfg},
        log));
    logs_[index] = log;
    return pelora::testing::wait_until(
        [&] { return pelora::testing::read_file(log).find("ready") != std::string::npos; },
        std::chrono::seconds(20));
  }

  // A neighbour entry for an address nobody holds, so that datagrams to it
  // leave en0 (and can be captured) instead of waiting for an ARP answer.
  bool AddSilentNeighbour(int index) {
    char mac[32];
    std::snprintf(mac, sizeof mac, "02:00:00:00:00:%02x", index & 0xff);
    return sh({"ip", "neigh", "replace", address(index), "lladdr", mac, "nud", "permanent", "dev", "en0"});
  }

  // What responder `index` printed (one line per answer sent).
  std::string ResponderLog(int index) const { return pelora::testing::read_file(logs_.at(index)); }

 private:
  std::string sw() const { return prefix_ + "-sw"; }
  static bool sh(const std::vector<std::string>& argv) { return pelora::testing::run(argv) == 0; }

  std::string prefix_;
  bool ok_ = false;
  pelora::testing::TempDir dir_;
  std::vector<std::string> namespaces_;
  std::map<int, std::string> logs_;
  std::vector<std::unique_ptr<pelora::testing::Process>> responders_;
};

}  // namespace pelora::vmstest
