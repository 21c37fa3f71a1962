// A small LAN of network namespaces for the search's tests and benchmark.
//
// The calling process moves into a network namespace of its own (so the
// search, tshark and onvif-util run there; or it stays where it is when it
// already runs in a namespace of its own) holding a veth named "en0" (or the
// name given) at 169.254.77.1/24; a switch namespace bridges it to one
// namespace per simulated host (169.254.77.10 upward by index, or any host
// number), each running the simulator of tools/wsd_sim and whatever else the
// test starts there. Link-local addresses only, inside namespaces this
// object creates and deletes.
#pragma once

#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

  struct Options {
    std::string interface_name = "en0";
    // False: the process already runs in a network namespace of its own.
    bool unshare = true;
  };

  // Moves this process into a fresh network namespace and builds the switch.
  SimLan() : SimLan(Options{}) {}
  // Each LAN of a process has names of its own: a LAN made while the kernel
  // still removes an earlier one's namespaces never meets their names.
  explicit SimLan(Options options)
      : prefix_(std::string(kPrefix) + std::to_string(::getpid()) + "-" + std::to_string(next_instance())),
        iface_(std::move(options.interface_name)) {
    remove_orphans();
    ok_ = !options.unshare || ::unshare(CLONE_NEWNET) == 0;
    if (!ok_) return;
    // The calling namespace's end of the switch is removed before the LAN
    // answers ok: a name still held by an earlier LAN is waited out.
    ok_ = sh({"ip", "link", "set", "lo", "up"}) && interface_gone() && sh({"ip", "netns", "add", sw()}) &&
          sh({"ip", "netns", "exec", sw(), "ip", "link", "add", "br0", "type", "bridge"}) &&
          sh({"ip", "netns", "exec", sw(), "ip", "link", "set", "br0", "up"}) &&
          sh({"ip", "link", "add", iface_, "type", "veth", "peer", "name", "p0", "netns", sw()}) &&
          sh({"ip", "netns", "exec", sw(), "ip", "link", "set", "p0", "master", "br0"}) &&
          sh({"ip", "netns", "exec", sw(), "ip", "link", "set", "p0", "up"}) &&
          sh({"ip", "addr", "add", std::string(kProbeAddress) + "/24", "dev", iface_}) &&
          sh({"ip", "link", "set", iface_, "up"}) && sh({"ip", "route", "add", "224.0.0.0/4", "dev", iface_});
  }

  // The removal is complete when this returns: the simulators are gone, and
  // so is this namespace's end of the switch (deleted here rather than left
  // to the kernel's unhurried clean-up of the switch's namespace), so the
  // next LAN can take its name at once.
  ~SimLan() {
    responders_.clear();  // stops the simulators
    sh({"ip", "link", "del", iface_});
    interface_gone();
    for (const std::string& ns : namespaces_) sh({"ip", "netns", "del", ns});
    sh({"ip", "netns", "del", sw()});
  }

  bool ok() const { return ok_; }
  static std::string address(int index) { return host_address(10 + index); }
  static std::string host_address(int host) { return "169.254.77." + std::to_string(host); }

  // Starts responder `index` with the devices of `devices_json` (a JSON
  // array); "{ip}" in it stands for the responder's address.
  bool AddResponder(int index, std::string devices_json) { return AddHost(10 + index, std::move(devices_json)); }

  // The same for the host at 169.254.77.`host`.
  bool AddHost(int host, std::string devices_json) {
    const std::string ns = host_namespace(host);
    const std::string ip = host_address(host);
    const std::string port = "r" + std::to_string(host);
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
    logs_[host] = log;
    return pelora::testing::wait_until(
        [&] { return pelora::testing::read_file(log).find("ready") != std::string::npos; },
        std::chrono::seconds(20));
  }

  // Starts `argv` inside the namespace of `host`, stopped with the LAN.
  void Spawn(int host, const std::vector<std::string>& argv, const std::string& log_name) {
    std::vector<std::string> all = {"ip", "netns", "exec", host_namespace(host)};
    all.insert(all.end(), argv.begin(), argv.end());
    responders_.push_back(std::make_unique<pelora::testing::Process>(all, dir_.file(log_name)));
  }
  std::string file(const std::string& name) const { return dir_.file(name); }

  // A neighbour entry for an address nobody holds, so that datagrams to it
  // leave the probe interface (and can be captured) instead of waiting for an ARP answer.
  bool AddSilentNeighbour(int index) {
    char mac[32];
    std::snprintf(mac, sizeof mac, "02:00:00:00:00:%02x", index & 0xff);
    return sh({"ip", "neigh", "replace", address(index), "lladdr", mac, "nud", "permanent", "dev", iface_});
  }

  // What responder `index` printed (one line per answer sent).
  std::string ResponderLog(int index) const { return pelora::testing::read_file(logs_.at(10 + index)); }

 private:
  static constexpr const char* kPrefix = "pelora-dsc-";
  static int next_instance() {
    static std::atomic<int> n{0};
    return n++;
  }
  // Waits (bounded) until this namespace holds no interface of our name.
  bool interface_gone() const {
    return pelora::testing::wait_until([&] { return !sh({"ip", "link", "show", "dev", iface_}); },
                                       std::chrono::seconds(10), std::chrono::milliseconds(20));
  }
  // Namespaces of a test program that ended without removing them (killed,
  // crashed) are removed by the next LAN made on the machine.
  static void remove_orphans() {
    DIR* d = ::opendir("/run/netns");
    if (!d) return;
    std::vector<std::string> gone;
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name.rfind(kPrefix, 0) != 0) continue;
      const long pid = std::strtol(name.c_str() + std::char_traits<char>::length(kPrefix), nullptr, 10);
      if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) gone.push_back(name);
    }
    ::closedir(d);
    for (const std::string& ns : gone) sh({"ip", "netns", "del", ns});
  }
  std::string sw() const { return prefix_ + "-sw"; }
  std::string host_namespace(int host) const { return prefix_ + "-r" + std::to_string(host); }
  static bool sh(const std::vector<std::string>& argv) { return pelora::testing::run(argv) == 0; }

  std::string prefix_;
  std::string iface_;
  bool ok_ = false;
  pelora::testing::TempDir dir_;
  std::vector<std::string> namespaces_;
  std::map<int, std::string> logs_;
  std::vector<std::unique_ptr<pelora::testing::Process>> responders_;
};

}  // namespace pelora::vmstest
