// Two NATs built with network namespaces and nftables, for the cloud
// tunnel's end-to-end test and benchmark: the phone behind one NAT, coturn
// and the simulated cloud service on a public segment, the device behind
// another NAT. Only link-local addresses; everything goes with the Lab.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "common/testing/test_support.h"
#include "devsdk/src/api/test/api_peers.h"

namespace pelora::natlab {

using namespace std::chrono_literals;
using pelora::testing::Process;
using pelora::testing::read_file;
using pelora::testing::run;
using pelora::testing::wait_until;

inline constexpr const char* kPhone = "169.254.30.2";
inline constexpr const char* kRouterAInside = "169.254.30.1";
inline constexpr const char* kRouterAOutside = "169.254.40.10";
inline constexpr const char* kServer1 = "169.254.40.1";
inline constexpr const char* kServer2 = "169.254.40.2";
inline constexpr const char* kRouterBOutside = "169.254.40.11";
inline constexpr const char* kRouterBInside = "169.254.50.1";
inline constexpr const char* kDevice = "169.254.50.2";

// The phone's router lets in any port of an address the phone sent to
// (the service pushes from another port than its STUN server's); the
// device's router only replies from the exact address and port. Both drop
// unsolicited datagrams to themselves: a probe that arrives before the
// other side's knock then leaves no conntrack entry that would make the
// router map the knock to another port.
inline std::string drop_unsolicited(const std::string& outside) {
  return "chain in {\n type filter hook input priority 0;\n iifname \"" + outside +
         "\" meta l4proto udp ct state new drop\n}\n";
}
inline std::string phone_router_rules() {
  return std::string("table ip lab {\nset seen {\n type ipv4_addr . inet_service;\n flags dynamic,timeout;\n timeout 2m;\n}\n") +
         "chain filt {\n type filter hook forward priority 0;\n"
         " oifname \"a-pub\" meta l4proto udp update @seen { ip daddr . udp sport }\n}\n"
         "chain post {\n type nat hook postrouting priority 100;\n oifname \"a-pub\" snat to " +
         kRouterAOutside +
         "\n}\n"
         "chain pre {\n type nat hook prerouting priority -100;\n"
         " iifname \"a-pub\" ip saddr . udp dport @seen dnat to " +
         kPhone + "\n}\n" + drop_unsolicited("a-pub") + "}\n";
}
// `forward_tcp`: a TCP port forwarded to the device (0: none).
inline std::string device_router_rules(uint16_t forward_tcp) {
  const std::string forward =
      forward_tcp == 0 ? "" : "chain pre {\n type nat hook prerouting priority -100;\n iifname \"b-pub\" tcp dport " +
                                  std::to_string(forward_tcp) + " dnat to " + kDevice + "\n}\n";
  return "table ip lab {\nchain post {\n type nat hook postrouting priority 100;\n oifname \"b-pub\" masquerade\n}\n" +
         forward + drop_unsolicited("b-pub") + "}\n";
}

class Lab {
 public:
  explicit Lab(const std::string& tag = "ct", uint16_t forward_tcp = 0) {
    const std::string id = std::to_string(::getpid());
    phone_ = tag + "-phone-" + id;
    ra_ = tag + "-ra-" + id;
    pub_ = tag + "-pub-" + id;
    rb_ = tag + "-rb-" + id;
    dev_ = tag + "-dev-" + id;
    if (::geteuid() != 0) {
      why_ = "needs root for network namespaces";
      return;
    }
    for (const char* p : {"ip", "nft", "turnserver", "nginx", "ffmpeg"}) {
      if (!pelora::testing::have_program(p)) {
        why_ = std::string(p) + " missing";
        return;
      }
    }
    for (const auto& ns : {phone_, ra_, pub_, rb_, dev_}) {
      if (run({"ip", "netns", "add", ns}) != 0) {
        why_ = "cannot create a network namespace";
        return;
      }
      made_.push_back(ns);
      if (!in(ns, {"ip", "link", "set", "lo", "up"})) return;
    }
    const auto addr = [](const char* a) { return std::string(a) + "/24"; };
    ok_ = in(ra_, {"ip", "link", "add", "a-ph", "type", "veth", "peer", "name", "ph", "netns", phone_}) &&
          in(ra_, {"ip", "link", "add", "a-pub", "type", "veth", "peer", "name", "p-a", "netns", pub_}) &&
          in(rb_, {"ip", "link", "add", "b-dev", "type", "veth", "peer", "name", "dv", "netns", dev_}) &&
          in(rb_, {"ip", "link", "add", "b-pub", "type", "veth", "peer", "name", "p-b", "netns", pub_}) &&
          // The public side: one segment for the servers and both routers.
          in(pub_, {"ip", "link", "add", "br0", "type", "bridge"}) &&
          in(pub_, {"ip", "link", "set", "p-a", "master", "br0"}) &&
          in(pub_, {"ip", "link", "set", "p-b", "master", "br0"}) &&
          in(pub_, {"ip", "addr", "add", addr(kServer1), "dev", "br0"}) &&
          in(pub_, {"ip", "addr", "add", addr(kServer2), "dev", "br0"}) &&
          in(pub_, {"ip", "link", "set", "p-a", "up"}) && in(pub_, {"ip", "link", "set", "p-b", "up"}) &&
          in(pub_, {"ip", "link", "set", "br0", "up"}) &&
          in(phone_, {"ip", "addr", "add", addr(kPhone), "dev", "ph"}) && in(phone_, {"ip", "link", "set", "ph", "up"}) &&
          in(phone_, {"ip", "route", "add", "default", "via", kRouterAInside}) &&
          in(ra_, {"ip", "addr", "add", addr(kRouterAInside), "dev", "a-ph"}) &&
          in(ra_, {"ip", "addr", "add", addr(kRouterAOutside), "dev", "a-pub"}) &&
          in(ra_, {"ip", "link", "set", "a-ph", "up"}) && in(ra_, {"ip", "link", "set", "a-pub", "up"}) &&
          in(ra_, {"sysctl", "-q", "-w", "net.ipv4.ip_forward=1"}) &&
          in(dev_, {"ip", "addr", "add", addr(kDevice), "dev", "dv"}) && in(dev_, {"ip", "link", "set", "dv", "up"}) &&
          in(dev_, {"ip", "route", "add", "default", "via", kRouterBInside}) &&
          in(rb_, {"ip", "addr", "add", addr(kRouterBInside), "dev", "b-dev"}) &&
          in(rb_, {"ip", "addr", "add", addr(kRouterBOutside), "dev", "b-pub"}) &&
          in(rb_, {"ip", "link", "set", "b-dev", "up"}) && in(rb_, {"ip", "link", "set", "b-pub", "up"}) &&
          in(rb_, {"sysctl", "-q", "-w", "net.ipv4.ip_forward=1"}) && rules(ra_, phone_router_rules()) &&
          rules(rb_, device_router_rules(forward_tcp));
    if (!ok_ && why_.empty()) why_ = "cannot build the topology";
  }
  ~Lab() {
    for (const auto& ns : made_) run({"ip", "netns", "del", ns});
  }
  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }
  const std::string& phone() const { return phone_; }
  const std::string& pub() const { return pub_; }
  const std::string& dev() const { return dev_; }

  bool in(const std::string& ns, std::vector<std::string> argv, std::string* out = nullptr) {
    std::vector<std::string> full = {"ip", "netns", "exec", ns};
    full.insert(full.end(), argv.begin(), argv.end());
    std::string o;
    const bool ok = run(full, &o, true) == 0;
    if (!ok && why_.empty()) why_ = "failed: " + argv[0] + " " + (argv.size() > 1 ? argv[1] : "") + ": " + o;
    if (out != nullptr) *out = o;
    return ok;
  }

 private:
  bool rules(const std::string& ns, const std::string& text) {
    const std::string file = dir_.file(ns + ".nft");
    std::ofstream(file) << text;
    return in(ns, {"nft", "-f", file});
  }
  pelora::testing::TempDir dir_;
  std::string phone_, ra_, pub_, rb_, dev_, why_;
  std::vector<std::string> made_;
  bool ok_ = false;
};

inline std::string self_exe() {
  char exe[4096] = {};
  if (::readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return "";
  return exe;
}

// "ADDR:PORT" after `what` in a log, or "".
inline std::string printed(const std::string& log, const std::string& what) {
  std::smatch m;
  if (!std::regex_search(log, m, std::regex(what + " ([0-9.]+:[0-9]+)"))) return "";
  return m[1].str();
}

// coturn (STUN only, both server addresses) and the simulated cloud
// service in the public namespace. The service knows one device, "yard"
// (serial SN0001, account "owner"/"secret"), behind the device's router.
struct PublicSide {
  explicit PublicSide(Lab& lab) : port(pelora::testing::free_port_pair()) {
    turn = std::make_unique<Process>(
        std::vector<std::string>{"ip", "netns", "exec", lab.pub(), "turnserver", "-n", "--no-cli", "--stun-only",
                                 "--no-software-attribute", "-L", kServer1, "-L", kServer2, "-p",
                                 std::to_string(port), "--log-file", "stdout", "--simple-log", "--pidfile",
                                 dir.file("turnserver.pid")},
        dir.file("turn.log"));
    std::ofstream(dir.file("devices.json"))
        << R"({"accounts":{"owner":"secret"},"cloud":{"yard":{"ip":")" << kRouterBOutside
        << R"(","np":"0;0","dp":"d","du":"admin","n":"yard","sip":")" << stun()
        << R"(","sn":"SN0001","m":"p2p"}}})";
    sim = std::make_unique<Process>(
        std::vector<std::string>{"ip", "netns", "exec", lab.pub(), "/usr/bin/python3",
                                 pelora::testing::source_dir() + "/tools/cloud_sim/pelora-cloud-sim", "--bind",
                                 kServer1, "--devices", dir.file("devices.json")},
        dir.file("sim.log"));
    wait_until([&] { return !printed(sim_log(), "listening on").empty() || !sim->running(); }, 20s);
    base = "http://" + printed(sim_log(), "listening on");
    push = printed(sim_log(), "push on");
    stun_up = !push.empty() && wait_until(
                                   [&] {
                                     std::string out;
                                     lab.in(lab.pub(),
                                            {"timeout", "3", "turnutils_stunclient", "-p", std::to_string(port),
                                             kServer1},
                                            &out);
                                     return out.find("UDP reflexive addr") != std::string::npos;
                                   },
                                   20s);
  }
  bool ok() const { return stun_up; }
  std::string stun() const { return std::string(kServer1) + ":" + std::to_string(port); }
  std::string sim_log() const { return read_file(dir.file("sim.log")); }
  std::string turn_log() const { return read_file(dir.file("turn.log")); }
  pelora::testing::TempDir dir;
  uint16_t port = 0;
  std::unique_ptr<Process> turn, sim;
  std::string base, push;
  bool stun_up = false;
};

// The device's side, run inside its namespace: the simulated recorder and
// its nginx on the loopback, carried by the cloud device program with the
// keep-alive and the five services ("HttpMapPort" to `http_map`, the
// recorder's web pages when empty). Echoes the program's lines; ends once
// the file `stop` has text. False when the recorder did not start.
inline bool serve_device(const std::string& push, const std::string& stop, std::string http_map = "") {
  pelora::apitest::Recorder rec;
  if (!rec.ok()) return false;
  const std::string web = "127.0.0.1:" + std::to_string(rec.http_port());
  const std::string sdk = "127.0.0.1:" + std::to_string(rec.sim.port);
  if (http_map.empty()) http_map = web;
  pelora::testing::TempDir dir;
  Process device({pelora::testing::binary_dir() + "/tools/cloud_device/pelora-cloud-device", "--name", "yard",
                  "--push", push, "--service", "MyCloudKeepAlive=" + web, "--service", "HttpPort=" + web, "--service",
                  "SdkMapPort=" + sdk, "--service", "MediaPort=" + sdk, "--service", "RTSPPort=" + sdk, "--service",
                  "HttpMapPort=" + http_map},
                 dir.file("device.log"));
  std::string shown;
  wait_until(
      [&] {
        const std::string now = read_file(dir.file("device.log"));
        if (now.size() > shown.size()) {
          std::fputs(now.c_str() + shown.size(), stdout);
          std::fflush(stdout);
          shown = now;
        }
        return !read_file(stop).empty();
      },
      600s);
  device.terminate();
  return true;
}

// A command in the device's namespace, made by `command` from the stop
// file's path (it runs serve_device with that file); told to stop and
// waited for when this goes.
class DeviceChild {
 public:
  DeviceChild(Lab& lab, const std::function<std::vector<std::string>(const std::string&)>& command) {
    std::vector<std::string> argv = {"ip", "netns", "exec", lab.dev()};
    for (auto& a : command(stop_file())) argv.push_back(std::move(a));
    proc_ = std::make_unique<Process>(argv, log_file());
  }
  ~DeviceChild() {
    std::ofstream(stop_file()) << "stop\n";
    proc_->wait(20s);
  }
  std::string stop_file() const { return dir_.file("stop"); }
  std::string log() const { return read_file(log_file()); }
  bool registered() {
    return wait_until([&] { return log().find("registered") != std::string::npos; }, 60s);
  }

 private:
  std::string log_file() const { return dir_.file("device.log"); }
  pelora::testing::TempDir dir_;
  std::unique_ptr<Process> proc_;
};

}  // namespace pelora::natlab
