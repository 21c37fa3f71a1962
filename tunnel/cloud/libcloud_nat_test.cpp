// NAT types as the cloud client detects them behind NATs this test builds:
// three network namespaces (the phone, a NAT router, the public side with
// coturn on two addresses) joined by veth pairs, with link-local addresses
// only. The router's nftables rules make each class; coturn's own
// turnutils_natdiscovery and a tshark capture of the router's public side
// confirm what the rules made. The client runs in a child of this test
// binary inside the phone's namespace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/testing/test_support.h"
#include "tunnel/cloud/libcloud.h"
#include "tunnel/cloud/testing/cloud_peers.h"

namespace {

using pelora::testing::Process;
using pelora::testing::read_file;
using pelora::testing::run;
using pelora::testing::wait_until;

constexpr const char* kPhone = "169.254.10.2";
constexpr const char* kRouterInside = "169.254.10.1";
constexpr const char* kRouterOutside = "169.254.20.10";
constexpr const char* kServer1 = "169.254.20.1";
constexpr const char* kServer2 = "169.254.20.2";

enum class Nat { kOpen, kFullCone, kRestricted, kPortRestricted, kSymmetric, kBlocked };

// nftables rules of the router for each class. Mapping keeps the phone's
// port (snat/masquerade without "random") except for the symmetric NAT;
// filtering is what a new inbound flow may reach the phone.
std::string ruleset(Nat kind) {
  const std::string post = "chain post {\n type nat hook postrouting priority 100;\n oifname \"n-pub\" ";
  const std::string snat = post + "snat to " + kRouterOutside + "\n}\n";
  switch (kind) {
    case Nat::kOpen:
      return "";
    case Nat::kBlocked:
      return "table inet lab {\nchain filt {\n type filter hook forward priority 0;\n meta l4proto udp drop\n}\n}\n";
    case Nat::kPortRestricted:
      // Conntrack lets in only replies from the exact address and port.
      return "table ip lab {\n" + post + "masquerade\n}\n}\n";
    case Nat::kSymmetric:
      return "table ip lab {\n" + post + "masquerade random\n}\n}\n";
    case Nat::kFullCone:
      // Any sender reaches the phone at its mapped port.
      return "table ip lab {\n" + snat +
             "chain pre {\n type nat hook prerouting priority -100;\n iifname \"n-pub\" udp dport 1024-65535 dnat to " +
             kPhone + "\n}\n}\n";
    case Nat::kRestricted:
      // Any port of an address the phone sent to from that mapped port.
      return "table ip lab {\nset seen {\n type ipv4_addr . inet_service;\n flags dynamic,timeout;\n timeout 2m;\n}\n"
             "chain filt {\n type filter hook forward priority 0;\n"
             " oifname \"n-pub\" meta l4proto udp update @seen { ip daddr . udp sport }\n}\n" +
             snat +
             "chain pre {\n type nat hook prerouting priority -100;\n"
             " iifname \"n-pub\" ip saddr . udp dport @seen dnat to " +
             kPhone + "\n}\n}\n";
  }
  return "";
}

class Lab {
 public:
  Lab() {
    const std::string id = std::to_string(::getpid());
    phone_ = "nat-phone-" + id;
    router_ = "nat-router-" + id;
    pub_ = "nat-pub-" + id;
    if (::geteuid() != 0) {
      why_ = "needs root for network namespaces";
      return;
    }
    for (const char* p : {"ip", "nft", "turnserver", "turnutils_natdiscovery", "tshark"}) {
      if (!pelora::testing::have_program(p)) {
        why_ = std::string(p) + " missing";
        return;
      }
    }
    for (const auto& ns : {phone_, router_, pub_}) {
      if (run({"ip", "netns", "add", ns}) != 0) {
        why_ = "cannot create a network namespace";
        return;
      }
      made_.push_back(ns);
      if (!in(ns, {"ip", "link", "set", "lo", "up"})) return;
    }
    ok_ = in(router_, {"ip", "link", "add", "n-ph", "type", "veth", "peer", "name", "ph", "netns", phone_}) &&
          in(router_, {"ip", "link", "add", "n-pub", "type", "veth", "peer", "name", "p-nat", "netns", pub_}) &&
          in(phone_, {"ip", "addr", "add", std::string(kPhone) + "/24", "dev", "ph"}) &&
          in(phone_, {"ip", "link", "set", "ph", "up"}) &&
          in(phone_, {"ip", "route", "add", "default", "via", kRouterInside}) &&
          in(router_, {"ip", "addr", "add", std::string(kRouterInside) + "/24", "dev", "n-ph"}) &&
          in(router_, {"ip", "addr", "add", std::string(kRouterOutside) + "/24", "dev", "n-pub"}) &&
          in(router_, {"ip", "link", "set", "n-ph", "up"}) && in(router_, {"ip", "link", "set", "n-pub", "up"}) &&
          in(router_, {"sysctl", "-q", "-w", "net.ipv4.ip_forward=1"}) &&
          in(pub_, {"ip", "addr", "add", std::string(kServer1) + "/24", "dev", "p-nat"}) &&
          in(pub_, {"ip", "addr", "add", std::string(kServer2) + "/24", "dev", "p-nat"}) &&
          in(pub_, {"ip", "link", "set", "p-nat", "up"}) &&
          // Only the open case needs it: with a NAT nothing is sent to the phone's own address.
          in(pub_, {"ip", "route", "add", "169.254.10.0/24", "via", kRouterOutside});
    if (!ok_ && why_.empty()) why_ = "cannot build the topology";
  }
  ~Lab() {
    for (const auto& ns : made_) run({"ip", "netns", "del", ns});
  }
  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }
  const std::string& phone() const { return phone_; }
  const std::string& pub() const { return pub_; }

  bool set_nat(Nat kind) {
    in(router_, {"nft", "flush", "ruleset"});
    const std::string rules = ruleset(kind);
    if (rules.empty()) return true;
    const std::string file = dir_.file("rules.nft");
    if (FILE* f = std::fopen(file.c_str(), "w")) {
      std::fputs(rules.c_str(), f);
      std::fclose(f);
    }
    std::string out;
    const int rc = run({"ip", "netns", "exec", router_, "nft", "-f", file}, &out, true);
    if (rc != 0) why_ = "nft refused the rules: " + out;
    return rc == 0;
  }

  // Runs `argv` in namespace `ns`.
  bool in(const std::string& ns, std::vector<std::string> argv, std::string* out = nullptr) {
    std::vector<std::string> full = {"ip", "netns", "exec", ns};
    full.insert(full.end(), argv.begin(), argv.end());
    std::string o;
    if (run(full, &o, true) != 0) {
      if (out == nullptr && why_.empty()) why_ = "failed: " + argv[0] + " " + (argv.size() > 1 ? argv[1] : "") + ": " + o;
      if (out != nullptr) *out = o;
      return false;
    }
    if (out != nullptr) *out = o;
    return true;
  }

 private:
  pelora::testing::TempDir dir_;
  std::string phone_, router_, pub_, why_;
  std::vector<std::string> made_;
  bool ok_ = false;
};

// Source ports the router used towards coturn, from a capture on the public side.
class Capture {
 public:
  Capture(const std::string& ns, uint16_t port) : port_(port) {
    const std::string filter = "udp and (dst port " + std::to_string(port) + " or dst port " +
                               std::to_string(port + 1) + ")";
    proc_ = std::make_unique<Process>(
        std::vector<std::string>{"ip", "netns", "exec", ns, "tshark", "-l", "-n", "-i", "p-nat", "-f", filter, "-T",
                                 "fields", "-e", "ip.src", "-e", "udp.srcport", "-e", "ip.dst"},
        dir_.file("tshark.log"));
    ok_ = wait_until([&] { return read_file(dir_.file("tshark.log")).find("Capturing on") != std::string::npos; },
                     std::chrono::seconds(20));
  }
  bool ok() const { return ok_; }
  // tshark says "Capturing on" before its capture process has its filter in
  // place: a fast client's first datagram could go unseen. Datagrams sent
  // from the public side to the router's outside address (no coturn address,
  // so they count for neither) until one shows in the log prove it live.
  bool live(Lab& lab) {
    const std::string probe = "echo probe > /dev/udp/" + std::string(kRouterOutside) + "/" + std::to_string(port_ + 1);
    return wait_until(
        [&] {
          lab.in(lab.pub(), {"bash", "-c", probe});
          // A line is "source port destination": the probe's ends with the router.
          const std::string to_router = std::string("\t") + kRouterOutside;
          for (const auto& l : lines())
            if (l.size() > to_router.size() && l.compare(l.size() - to_router.size(), to_router.size(), to_router) == 0)
              return true;
          return false;
        },
        std::chrono::seconds(20));
  }
  // Source ports (with their address) the router used towards each coturn
  // address; ends the capture.
  std::map<std::string, std::set<std::string>> sources_by_destination() {
    std::map<std::string, std::set<std::string>> out;
    proc_->terminate();
    for (const auto& l : lines()) {
      std::smatch m;
      if (std::regex_match(l, m, std::regex("([0-9.]+)\\s+([0-9]+)\\s+([0-9.]+)")))
        out[m[3].str()].insert(m[1].str() + ":" + m[2].str());
    }
    return out;
  }
  std::string text() const { return read_file(dir_.file("tshark.log")); }

 private:
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    const std::string t = text();
    size_t at = 0;
    while (at < t.size()) {
      const auto nl = t.find('\n', at);
      const std::string l = t.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      if (std::regex_match(l, std::regex("[0-9.]+\\s+[0-9]+\\s+[0-9.]+"))) out.push_back(l);
      if (nl == std::string::npos) break;
      at = nl + 1;
    }
    return out;
  }
  pelora::testing::TempDir dir_;
  uint16_t port_;
  std::unique_ptr<Process> proc_;
  bool ok_ = false;
};

// What the client saw inside the phone's namespace: "nat=N mapped=IP:PORT rc=R".
std::string detect_in(Lab& lab, const std::string& server) {
  char exe[4096] = {};
  if (::readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return "";
  std::string out;
  lab.in(lab.phone(),
         {"env", "PELORA_NAT_INNER=" + server, exe, "--gtest_filter=CloudNat.InsidePhoneNamespace"}, &out);
  return out;
}

TEST(CloudNat, TypesBehindTheNatsTheTestBuilds) {
  Lab lab;
  if (!lab.ok()) GTEST_SKIP() << lab.why();
  pelora::cloudtest::Coturn turn({kServer1, kServer2}, pelora::testing::free_port_pair(), lab.pub());
  ASSERT_TRUE(wait_until(
      [&] {
        std::string out;
        lab.in(lab.pub(), {"timeout", "3", "turnutils_stunclient", "-p", std::to_string(turn.port()), kServer1}, &out);
        return out.find("UDP reflexive addr") != std::string::npos;
      },
      std::chrono::seconds(20)))
      << turn.log();
  const std::string server = std::string(kServer1) + ":" + std::to_string(turn.port());

  struct Case {
    Nat kind;
    const char* name;
    int type;
    const char* mapped_ip;   // null: no answer
    const char* mapping;     // natdiscovery's verdicts (null: not checked)
    const char* filtering;
    bool ports_kept;         // the router kept one public port per phone socket
  } cases[] = {
      {Nat::kOpen, "open", 2, kPhone, "UDP reflexive addr: 169.254.10.2:", "Endpoint Independent Filtering", true},
      {Nat::kFullCone, "full cone", 4, kRouterOutside, "Endpoint Independent Mapping",
       "Endpoint Independent Filtering", true},
      {Nat::kRestricted, "restricted", 5, kRouterOutside, "Endpoint Independent Mapping",
       "Address Dependent Filtering", true},
      {Nat::kPortRestricted, "port-restricted", 6, kRouterOutside, "Endpoint Independent Mapping",
       "Address and Port Dependent Filtering", true},
      {Nat::kSymmetric, "symmetric", 7, kRouterOutside, "Dependent Mapping", nullptr, false},
      {Nat::kBlocked, "blocked", 3, nullptr, nullptr, nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(lab.set_nat(c.kind)) << lab.why();
    std::string nd;
    if (c.mapping != nullptr) {
      lab.in(lab.phone(), {"timeout", "30", "turnutils_natdiscovery", "-m", "-f", "-p", std::to_string(turn.port()),
                           kServer1},
             &nd);
      EXPECT_NE(nd.find(c.mapping), std::string::npos) << nd;
      if (c.filtering != nullptr) {
        EXPECT_NE(nd.find(c.filtering), std::string::npos) << nd;
      }
    }
    lab.set_nat(c.kind);  // fresh flows for our own detection
    Capture cap(lab.pub(), turn.port());
    ASSERT_TRUE(cap.ok()) << cap.text();
    ASSERT_TRUE(cap.live(lab)) << cap.text();
    const std::string out = detect_in(lab, server);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("nat=(-?[0-9]+) mapped=([0-9.]*):([0-9]+) rc=(-?[0-9]+)")))
        << out;
    EXPECT_EQ(std::stoi(m[1]), c.type) << out;
    if (c.mapped_ip != nullptr) {
      EXPECT_EQ(m[2].str(), c.mapped_ip) << out;
      EXPECT_EQ(m[4].str(), "0") << out;
      // Socket 1 sends test 1 to the primary address and test 10 to the
      // other one: a NAT that keeps one mapping per socket uses a port
      // towards the other address that it also used towards the primary.
      auto by_dst = cap.sources_by_destination();
      const auto& primary = by_dst[kServer1];
      const auto& other = by_dst[kServer2];
      const std::string from = c.kind == Nat::kOpen ? kPhone : kRouterOutside;
      for (const auto& s : primary) EXPECT_EQ(s.rfind(from + ":", 0), 0u) << s;
      ASSERT_FALSE(other.empty()) << cap.text();
      for (const auto& s : other) {
        EXPECT_EQ(primary.count(s) == 1, c.ports_kept) << s << "\n" << cap.text();
      }
    } else {
      EXPECT_EQ(m[4].str(), "-1") << out;  // no answer, no address
    }
  }
}

// The client's side, run by the test above inside the phone's namespace.
TEST(CloudNat, InsidePhoneNamespace) {
  const char* server = std::getenv("PELORA_NAT_INNER");
  if (server == nullptr) GTEST_SKIP() << "runs inside the namespace of TypesBehindTheNatsTheTestBuilds";
  const int type = Libcloud_StunGetNatType(server);
  char ip[16] = "";
  int port = 0;
  const int rc = Libcloud_StunGetMappedAddr("", 0, server, 0, ip, &port);
  std::printf("nat=%d mapped=%s:%d rc=%d\n", type, ip, port, rc);
}

}  // namespace
