// The cloud login's last resort end to end, across NATs this test builds
// with network namespaces and nftables: the phone behind one NAT (address-
// restricted), coturn and the simulated cloud service on the public side,
// the device behind another NAT (port-restricted) with the simulated
// recorder and nginx on its own loopback, carried by the simulated cloud
// device program. The phone's side and the device's side run as children
// of this test binary inside their namespaces. Only link-local addresses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/port_range.h"
#include "common/testing/test_support.h"
#include "devsdk/include/syrvex_sdk.h"
#include "devsdk/src/api/sdk_api.h"
#include "devsdk/src/api/test/api_peers.h"
#include "devsdk/src/cloud/sdk_cloud.h"
#include "devsdk/src/cloud/test/cloud_peers.h"
#include "devsdk/src/sdk_context.h"
#include "devsdk/src/sdk_lists.h"
#include "devsdk/src/soap/mw_sdk_scramble_settings.h"
#include "devsdk/src/soap/mw_sdk_soap.h"
#include "devsdk/src/t2u/sdk_t2u.h"
#include "tools/vmp_sim/testing/sim_process.h"

namespace {

using namespace std::chrono_literals;
using pelora::testing::Process;
using pelora::testing::read_file;
using pelora::testing::run;
using pelora::testing::wait_until;

constexpr const char* kPhone = "169.254.30.2";
constexpr const char* kRouterAInside = "169.254.30.1";
constexpr const char* kRouterAOutside = "169.254.40.10";
constexpr const char* kServer1 = "169.254.40.1";
constexpr const char* kServer2 = "169.254.40.2";
constexpr const char* kRouterBOutside = "169.254.40.11";
constexpr const char* kRouterBInside = "169.254.50.1";
constexpr const char* kDevice = "169.254.50.2";

// The phone's router lets in any port of an address the phone sent to
// (the service pushes from another port than its STUN server's); the
// device's router only replies from the exact address and port. Both drop
// unsolicited datagrams to themselves: a probe that arrives before the
// other side's knock then leaves no conntrack entry that would make the
// router map the knock to another port.
std::string drop_unsolicited(const std::string& outside) {
  return "chain in {\n type filter hook input priority 0;\n iifname \"" + outside +
         "\" meta l4proto udp ct state new drop\n}\n";
}
std::string phone_router_rules() {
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
std::string device_router_rules() {
  return "table ip lab {\nchain post {\n type nat hook postrouting priority 100;\n oifname \"b-pub\" masquerade\n}\n" +
         drop_unsolicited("b-pub") + "}\n";
}

class Lab {
 public:
  Lab() {
    const std::string id = std::to_string(::getpid());
    phone_ = "ct-phone-" + id;
    ra_ = "ct-ra-" + id;
    pub_ = "ct-pub-" + id;
    rb_ = "ct-rb-" + id;
    dev_ = "ct-dev-" + id;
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
          rules(rb_, device_router_rules());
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

std::string self_exe() {
  char exe[4096] = {};
  if (::readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return "";
  return exe;
}

// "ADDR:PORT" after `what` in a log, or "".
std::string printed(const std::string& log, const std::string& what) {
  std::smatch m;
  if (!std::regex_search(log, m, std::regex(what + " ([0-9.]+:[0-9]+)"))) return "";
  return m[1].str();
}

// coturn (STUN only, both server addresses) and the simulated cloud
// service in the public namespace.
struct PublicSide {
  PublicSide(Lab& lab, uint16_t stun_port, const std::string& devices_json) : port(stun_port) {
    turn = std::make_unique<Process>(
        std::vector<std::string>{"ip", "netns", "exec", lab.pub(), "turnserver", "-n", "--no-cli", "--stun-only",
                                 "--no-software-attribute", "-L", kServer1, "-L", kServer2, "-p",
                                 std::to_string(port), "--log-file", "stdout", "--simple-log", "--pidfile",
                                 dir.file("turnserver.pid")},
        dir.file("turn.log"));
    std::ofstream(dir.file("devices.json")) << devices_json;
    sim = std::make_unique<Process>(
        std::vector<std::string>{"ip", "netns", "exec", lab.pub(), "/usr/bin/python3",
                                 pelora::testing::source_dir() + "/tools/cloud_sim/pelora-cloud-sim", "--bind",
                                 kServer1, "--devices", dir.file("devices.json")},
        dir.file("sim.log"));
    wait_until([&] { return !printed(sim_log(), "listening on").empty() || !sim->running(); }, 20s);
    base = "http://" + printed(sim_log(), "listening on");
    push = printed(sim_log(), "push on");
  }
  std::string stun() const { return std::string(kServer1) + ":" + std::to_string(port); }
  std::string sim_log() const { return read_file(dir.file("sim.log")); }
  std::string turn_log() const { return read_file(dir.file("turn.log")); }
  pelora::testing::TempDir dir;
  uint16_t port = 0;
  std::unique_ptr<Process> turn, sim;
  std::string base, push;
};

TEST(CloudTunnel, LoginThroughTwoNatsLiveViewAndTheLanPath) {
  Lab lab;
  if (!lab.ok()) GTEST_SKIP() << lab.why();
  pelora::testing::TempDir dir;
  const uint16_t stun_port = pelora::testing::free_port_pair();
  PublicSide pub(lab, stun_port,
                 R"({"accounts":{"owner":"secret"},"cloud":{"yard":{"ip":")" + std::string(kRouterBOutside) +
                     R"(","np":"0;0","dp":"d","du":"admin","n":"yard","sip":")" + kServer1 + ":" +
                     std::to_string(stun_port) + R"(","sn":"SN0001","m":"p2p"}}})");
  ASSERT_FALSE(pub.push.empty()) << pub.sim_log();
  ASSERT_TRUE(wait_until(
      [&] {
        std::string out;
        lab.in(lab.pub(), {"timeout", "3", "turnutils_stunclient", "-p", std::to_string(stun_port), kServer1}, &out);
        return out.find("UDP reflexive addr") != std::string::npos;
      },
      20s))
      << pub.turn_log();
  // The device's side: its recorder, nginx and the cloud device program.
  const std::string stop = dir.file("stop");
  const std::string dev_log = dir.file("device.log");
  Process device({"ip", "netns", "exec", lab.dev(), "env", "PELORA_CT_DEVICE=" + pub.push, "PELORA_CT_STOP=" + stop, self_exe(),
                  "--gtest_filter=CloudTunnel.InsideDeviceNamespace"},
                 dev_log);
  ASSERT_TRUE(wait_until([&] { return read_file(dev_log).find("registered") != std::string::npos; }, 60s))
      << read_file(dev_log) << pub.sim_log();

  // The phone's side: cloud login, live view, logout, and the LAN path.
  std::string out;
  lab.in(lab.phone(),
         {"env", "PELORA_CT_PHONE=" + pub.base, "PELORA_CT_STUN=" + pub.stun(),
          "PELORA_CT_DEVICE_PUBLIC=" + std::string(kRouterBOutside), self_exe(),
          "--gtest_filter=CloudTunnel.InsidePhoneNamespace"},
         &out);
  std::ofstream(stop) << "stop\n";
  device.wait(20s);
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out << "\n--- device\n" << read_file(dev_log)
                                                               << "\n--- service\n" << pub.sim_log();
  EXPECT_NE(read_file(dev_log).find("serving"), std::string::npos) << read_file(dev_log);
}

// The device behind its NAT, run by the test above inside its namespace.
TEST(CloudTunnel, InsideDeviceNamespace) {
  const char* push = std::getenv("PELORA_CT_DEVICE");
  const char* stop = std::getenv("PELORA_CT_STOP");
  if (push == nullptr || stop == nullptr) GTEST_SKIP() << "runs inside the namespace of LoginThroughTwoNats";
  pelora::apitest::Recorder rec;
  ASSERT_TRUE(rec.ok());
  const std::string web = "127.0.0.1:" + std::to_string(rec.http_port());
  const std::string sdk = "127.0.0.1:" + std::to_string(rec.sim.port);
  pelora::testing::TempDir dir;
  Process device({pelora::testing::binary_dir() + "/tools/cloud_device/pelora-cloud-device", "--name", "yard",
                  "--push", push, "--service", "MyCloudKeepAlive=" + web, "--service", "HttpPort=" + web, "--service",
                  "SdkMapPort=" + sdk, "--service", "MediaPort=" + sdk, "--service", "RTSPPort=" + sdk, "--service",
                  "HttpMapPort=" + web},
                 dir.file("device.log"));
  std::string shown;
  // Echo the program's lines so the parent sees them; end when told.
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
      300s);
  device.terminate();
  std::printf("--- recorder\n%s\n", rec.sim.out().c_str());
}

struct Pictures {
  std::mutex mu;
  size_t count = 0;
};
Pictures g_pictures;

int32_t OnPicture(int32_t, XP_PICTURE_DATA_S* picture, uint32_t, uint32_t) {
  if (picture->ulWidth == 0) return 0;
  std::lock_guard<std::mutex> l(g_pictures.mu);
  ++g_pictures.count;
  return 0;
}
size_t pictures() {
  std::lock_guard<std::mutex> l(g_pictures.mu);
  return g_pictures.count;
}

bool connects(int32_t port) {
  const int fd = pelora::vmpsim::connect_loopback(static_cast<uint16_t>(port));
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The phone behind its NAT, run by the test above inside its namespace.
TEST(CloudTunnel, InsidePhoneNamespace) {
  const char* sim = std::getenv("PELORA_CT_PHONE");
  const char* stun = std::getenv("PELORA_CT_STUN");
  const char* dev_public = std::getenv("PELORA_CT_DEVICE_PUBLIC");
  if (sim == nullptr || stun == nullptr || dev_public == nullptr)
    GTEST_SKIP() << "runs inside the namespace of LoginThroughTwoNats";
  pelora::set_port_range("devsdk.live", {pelora::testing::free_port_pair(), 64});
  const MW_SDK_SCRAMBLE_S scramble = MW_SDK_DefaultScrambleSettings();
  MW_SDK_SetScrambleSettings(&scramble);
  ASSERT_EQ(TRUE, SYRVEX_Init());
  // The SDK's threads end before this process does, whatever failed.
  struct Cleanup {
    ~Cleanup() { SDK_Cleanup(); }
  } cleanup;
  pelora::apitest::capture_log();
  ASSERT_EQ(0, SDK_T2U_SetStunHost(stun));

  // The phone's public address is its router's, as coturn saw it.
  char nat[16] = {};
  int32_t nat_port = 0;
  ASSERT_EQ(0, SDK_T2U_GetNatInfo(nat, &nat_port));
  EXPECT_STREQ(kRouterAOutside, nat);
  EXPECT_GT(nat_port, 0);

  // A recorder on the phone's own LAN (its loopback here) whose record
  // names the phone's public address: the login takes the LAN path.
  pelora::apitest::Recorder lan;
  ASSERT_TRUE(lan.ok());
  const auto record = [](const std::string& ip, const std::string& li, const std::string& lp, const char* name) {
    return R"({"pl":"http;sdk;live","lp":")" + lp + R"(","np":"0;0;0","ip":")" + ip + R"(","li":")" + li +
           R"(","du":"admin","dp":")" + std::string(pelora::apitest::kPasswordMd5) + R"(","n":")" + name +
           R"(","sn":"SN0001","sip":"","os":"true"})";
  };
  const std::string lan_ports = std::to_string(lan.http_port()) + ";" + std::to_string(lan.sim.port) + ";" +
                                std::to_string(lan.sim.port);
  pelora::cloudtest::Nginx account({{"m/yard", record(dev_public, kDevice, "80;6060;7070", "yard")},
                                    {"m/home", record(kRouterAOutside, "127.0.0.1", lan_ports, "home")}},
                                   {{"owner", "secret"}});
  ASSERT_TRUE(account.ok());
  ASSERT_EQ(0, SDK_CLOUD_SetServerURL(account.base().c_str()));
  // The account records come from nginx here, the rendezvous from the
  // simulated service in the middle (one server in the field).
  ASSERT_EQ(0, SDK_T2U_SetCloudURL(sim));

  tagSYRVEXCloudLoginInfo login{};
  snprintf(login.szUserName, sizeof(login.szUserName), "owner");
  snprintf(login.szPassword, sizeof(login.szPassword), "secret");
  snprintf(login.szDeviceName, sizeof(login.szDeviceName), "home");
  login.dwT2UTimeout = 20;
  tagSYRVEXDeviceInfo info{};
  const int32_t home = SYRVEX_LoginCloud(&login, &info);
  ASSERT_GT(home, 0) << SYRVEX_GetLastError() << "\n" << pelora::apitest::log_text();
  EXPECT_EQ(1u, pelora::apitest::log_count("login local, device home"));
  EXPECT_EQ(TRUE, SYRVEX_Logout(home));

  // No LAN path and no forwarded port: the tunnel.
  snprintf(login.szDeviceName, sizeof(login.szDeviceName), "yard");
  const int32_t id = SYRVEX_LoginCloud(&login, &info);
  ASSERT_GT(id, 0) << SYRVEX_GetLastError() << "\n" << pelora::apitest::log_text();
  EXPECT_EQ(0u, pelora::apitest::log_count("login local, device yard"));
  EXPECT_EQ(0u, pelora::apitest::log_count("login upnp, device yard"));
  UserCB* user = nullptr;
  ASSERT_EQ(0u, SDK_FindUserCB(id, &user));
  EXPECT_STREQ("127.0.0.1", user->szDevIp);
  const int32_t sdk_port = static_cast<int32_t>(user->u32LoginPort);
  const int32_t media_port = user->usMediaPort;
  SDK_ReleaseUserCB(user);
  EXPECT_TRUE(connects(sdk_port));

  tagSYRVEXPreviewInfo p{};
  p.dwChannelID = 1;
  p.dwStreamType = 1;
  p.dwLinkMode = 1;  // media over TCP: the tunnel carries no datagrams
  p.dwStartDelay = 300;
  p.dwPacketBufNum = 500;
  const int32_t handle = SYRVEX_RealPlay(id, &p, nullptr, nullptr);
  ASSERT_GT(handle, 0) << SYRVEX_GetLastError() << "\n" << pelora::apitest::log_text();
  ASSERT_EQ(TRUE, SYRVEX_SetDecodeVideoMediaDataCB(handle, OnPicture, 1));
  EXPECT_TRUE(wait_until([] { return pictures() >= 5; }, 30s)) << pelora::apitest::log_text();
  EXPECT_EQ(TRUE, SYRVEX_StopRealPlay(handle));
  EXPECT_EQ(TRUE, SYRVEX_Logout(id));
  // The tunnel went with the login: its local ports are closed.
  EXPECT_TRUE(wait_until([&] { return !connects(sdk_port) && !connects(media_port); }, 10s));
}

}  // namespace
