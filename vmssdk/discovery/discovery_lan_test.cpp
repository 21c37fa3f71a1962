// The search on a LAN of network namespaces: probes captured with tshark,
// answers from the simulated responders of tools/wsd_sim, and onvif-util as
// an independent WS-Discovery client checking those responders.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/port_range.h"
#include "common/testing/test_support.h"
#include "vmssdk/discovery/discovery.h"
#include "vmssdk/discovery/testing/sim_lan.h"
#include "vmssdk/include/discovery.h"

namespace ns_NetSDK {
namespace {

using pelora::testing::Process;
using pelora::testing::wait_until;
using pelora::vmstest::SimLan;

struct Found {
  std::string ip, hardware, serial, mac, name, version;
};
std::mutex g_mu;
std::vector<Found> g_found;

void on_device(const DISCOVERY_DEVICE_INFO* d, uintptr_t user) {
  EXPECT_EQ(user, 77u);
  // Every slot is terminated within its 64 bytes.
  for (const char* f : {d->szIP, d->szHardware, d->szSerial, d->szMAC, d->szName, d->szVersion})
    EXPECT_NE(std::memchr(f, 0, DISCOVERY_FIELD_LEN), nullptr);
  std::lock_guard<std::mutex> lk(g_mu);
  g_found.push_back({d->szIP, d->szHardware, d->szSerial, d->szMAC, d->szName, d->szVersion});
}

std::vector<Found> found() {
  std::lock_guard<std::mutex> lk(g_mu);
  return g_found;
}

size_t found_from(const std::string& ip) {
  size_t n = 0;
  for (const Found& f : found()) n += f.ip == ip;
  return n;
}

// A device answering with a scope of every kind.
std::string device(const std::string& extra = "", const std::string& name = "Cam") {
  return R"({"xaddrs":"http://{ip}:80/onvif/device_service","scopes":")"
         "onvif://www.onvif.org/type/video_encoder onvif://www.onvif.org/hardware/HW-{ip} "
         "onvif://www.onvif.org/serial/SN-{ip} onvif://www.onvif.org/macaddr/00:11:22:33:44:55 "
         "onvif://www.onvif.org/name/" + name + " onvif://www.onvif.org/version/1.2\"" +
         (extra.empty() ? "" : "," + extra) + "}";
}

// One captured probe: destination, source port, the SOAP text.
struct Datagram {
  std::string dst;
  int src_port = 0;
  std::string text;
};

// tshark on en0, printing every datagram to port 3702 as it passes.
class Capture {
 public:
  explicit Capture(const pelora::testing::TempDir& dir) : log_(dir.file("tshark.log")) {
    tshark_ = std::make_unique<Process>(
        std::vector<std::string>{"tshark", "-l", "-n", "-i", "en0", "-f", "udp dst port 3702 and src host 169.254.77.1", "-T", "fields", "-e",
                                 "ip.dst", "-e", "udp.srcport", "-e", "udp.payload"},
        log_);
    ready_ = wait_until([&] { return pelora::testing::read_file(log_).find("Capture started") != std::string::npos; },
                        std::chrono::seconds(30));
  }
  bool ready() const { return ready_; }
  std::string log() const { return pelora::testing::read_file(log_); }

  std::vector<Datagram> datagrams() const {
    std::vector<Datagram> out;
    std::istringstream in(pelora::testing::read_file(log_));
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream f(line);
      Datagram d;
      std::string hex;
      if (!(f >> d.dst >> d.src_port >> hex)) continue;
      for (size_t i = 0; i + 1 < hex.size(); i += 2) d.text.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      out.push_back(d);
    }
    return out;
  }

  bool wait_for(size_t n) const {
    return wait_until([&] { return datagrams().size() >= n; }, std::chrono::seconds(20));
  }

 private:
  std::string log_;
  std::unique_ptr<Process> tshark_;
  bool ready_ = false;
};

std::string between(const std::string& text, const std::string& open, const std::string& close) {
  const size_t a = text.find(open);
  if (a == std::string::npos) return "";
  const size_t b = text.find(close, a + open.size());
  return b == std::string::npos ? "" : text.substr(a + open.size(), b - a - open.size());
}

class DiscoveryLan : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!SimLan::Available(&why)) GTEST_SKIP() << why;
    lan_ = std::make_unique<SimLan>();
    ASSERT_TRUE(lan_->ok()) << "could not build the namespaces";
    g_found.clear();
  }
  void TearDown() override {
    Discovery_Stop();
    lan_.reset();
  }

  void start_search() {
    ASSERT_EQ(Discovery_Start(), 0);
    ASSERT_EQ(Discovery_SetCallBack(&on_device, 77), 0);
  }

  pelora::testing::TempDir dir_;
  std::unique_ptr<SimLan> lan_;
};

TEST_F(DiscoveryLan, BroadcastSearchReportsEveryMatchingAnswer) {
  if (!pelora::testing::have_program("tshark")) GTEST_SKIP() << "tshark not installed";
  const struct {
    const char* what;
    std::string devices;
    size_t reports;  // callback calls expected for this responder
  } responders[] = {
      {"answers both probes", "[" + device() + "]", 2},
      {"wsa5 RelatesTo only", "[" + device(R"("answers":["Probe"],"relates_to":"wsa5")") + "]", 1},
      {"single urn:uuid: prefix", "[" + device(R"("relates_to":"single")") + "]", 0},
      {"someone else's search", "[" + device(R"("relates_to":"wrong")") + "]", 0},
      {"no RelatesTo", "[" + device(R"("relates_to":"none")") + "]", 0},
      {"answers twice", "[" + device(R"("answers":["ZentrovProbe"],"repeat":2)") + "]", 2},
      {"answers late", "[" + device(R"("answers":["Probe"],"delay_ms":400)") + "]", 1},
  };
  for (size_t i = 0; i < std::size(responders); ++i)
    ASSERT_TRUE(lan_->AddResponder(static_cast<int>(i), responders[i].devices)) << responders[i].what;
  Capture cap(dir_);
  ASSERT_TRUE(cap.ready());
  start_search();
  CDiscovery* search = CurrentDiscovery();
  ASSERT_NE(search->Port(), 0);
  ASSERT_EQ(Discovery_Probe(0, 0), 0);

  size_t expected = 0;
  for (const auto& r : responders) expected += r.reports;
  ASSERT_TRUE(wait_until([&] { return found().size() >= expected; })) << [&] {
    std::string s;
    for (const Found& f : found()) s += f.ip + " ";
    for (size_t i = 0; i < std::size(responders); ++i) s += "\n" + lan_->ResponderLog(static_cast<int>(i));
    return s;
  }();
  // Every responder answered (or was meant not to count)...
  for (size_t i = 0; i < std::size(responders); ++i)
    ASSERT_TRUE(wait_until([&] { return lan_->ResponderLog(static_cast<int>(i)).find("answered") != std::string::npos; }))
        << responders[i].what;
  // ...and nothing beyond the matching answers came through.
  EXPECT_FALSE(wait_until([&] { return found().size() > expected; }, std::chrono::milliseconds(500)));
  for (size_t i = 0; i < std::size(responders); ++i)
    EXPECT_EQ(found_from(SimLan::address(static_cast<int>(i))), responders[i].reports) << responders[i].what;

  // All six fields of every record.
  for (const Found& f : found()) {
    SCOPED_TRACE(f.ip);
    EXPECT_EQ(f.ip.rfind("169.254.77.", 0), 0u);
    EXPECT_EQ(f.hardware, "HW-" + f.ip);
    EXPECT_EQ(f.serial, "SN-" + f.ip);
    EXPECT_EQ(f.mac, "00:11:22:33:44:55");
    EXPECT_EQ(f.name, "Cam");
    EXPECT_EQ(f.version, "1.2");
  }

  // On the wire: a Probe, then a ZentrovProbe, from the search's port to the
  // broadcast address, both with the one doubled-prefix MessageID.
  ASSERT_TRUE(cap.wait_for(2)) << cap.log();
  const auto grams = cap.datagrams();
  ASSERT_EQ(grams.size(), 2u);
  const std::string id = "urn:uuid:" + search->SearchId();
  EXPECT_EQ(id.rfind("urn:uuid:urn:uuid:", 0), 0u);
  const char* bodies[] = {"<tns:Probe>", "<tns:ZentrovProbe>"};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(bodies[i]);
    EXPECT_EQ(grams[i].dst, "255.255.255.255");
    EXPECT_EQ(grams[i].src_port, search->Port());
    EXPECT_NE(grams[i].text.find(bodies[i]), std::string::npos) << grams[i].text;
    EXPECT_EQ(between(grams[i].text, "<wsa:MessageID>", "</wsa:MessageID>"), id);
    EXPECT_NE(grams[i].text.find(R"(<wsa:To SOAP-ENV:mustUnderstand="true">urn:schemas-xmlsoap-org:ws:2005:04:discovery</wsa:To>)"),
              std::string::npos);
    EXPECT_EQ(grams[i].text.find("Action"), std::string::npos);
    EXPECT_EQ(grams[i].text.find("Scopes"), std::string::npos);
    EXPECT_NE(grams[i].text.find("<tns:Types>dn:NetworkVideoTransmitter</tns:Types>"), std::string::npos);
  }
}

TEST_F(DiscoveryLan, UnicastProbesWalkTheRangeInOrder) {
  if (!pelora::testing::have_program("tshark")) GTEST_SKIP() << "tshark not installed";
  ASSERT_TRUE(lan_->AddResponder(11, "[" + device() + "]"));
  ASSERT_TRUE(lan_->AddResponder(13, "[" + device() + "]"));
  Capture cap(dir_);
  ASSERT_TRUE(cap.ready());
  start_search();
  auto addr = [](int i) { return ntohl(inet_addr(SimLan::address(i).c_str())); };
  // Addresses nobody holds still get their Probe onto the wire.
  for (int i : {10, 12, 14}) ASSERT_TRUE(lan_->AddSilentNeighbour(i));

  EXPECT_EQ(Discovery_Probe(addr(14), addr(10)), 0);  // start above end: nothing
  EXPECT_EQ(Discovery_Probe(addr(13), addr(13)), 0);  // one address: one Probe
  EXPECT_EQ(Discovery_Probe(addr(10), addr(14)), 0);  // five Probes, ascending
  ASSERT_TRUE(cap.wait_for(6)) << [&] {
    std::string s;
    for (const Datagram& d : cap.datagrams()) s += d.dst + " ";
    return s;
  }();
  EXPECT_FALSE(wait_until([&] { return cap.datagrams().size() > 6; }, std::chrono::milliseconds(500)));
  const auto grams = cap.datagrams();
  ASSERT_EQ(grams.size(), 6u);
  const std::vector<std::string> order = {SimLan::address(13), SimLan::address(10), SimLan::address(11),
                                          SimLan::address(12), SimLan::address(13), SimLan::address(14)};
  for (size_t i = 0; i < grams.size(); ++i) {
    EXPECT_EQ(grams[i].dst, order[i]) << i;
    EXPECT_NE(grams[i].text.find("<tns:Probe>"), std::string::npos) << i;
  }
  // Answers to the unicast Probes: responder 13 twice, 11 once.
  ASSERT_TRUE(wait_until([&] { return found().size() >= 3; }));
  EXPECT_EQ(found_from(SimLan::address(13)), 2u);
  EXPECT_EQ(found_from(SimLan::address(11)), 1u);
}

TEST_F(DiscoveryLan, OnvifUtilFindsTheSimulatedResponders) {
  if (!pelora::testing::have_program("onvif-util")) GTEST_SKIP() << "onvif-tools not installed";
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(lan_->AddResponder(i, "[" + device("", "Sim" + std::to_string(i)) + "]"));
  std::string out;
  pelora::testing::run({"timeout", "30", "onvif-util", "-a"}, &out, true);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(out.find(SimLan::address(i) + " (Sim" + std::to_string(i)), std::string::npos) << out;
  }
}

TEST_F(DiscoveryLan, NoBindablePortSendsNothing) {
  // The only port of the range is taken: the search binds none.
  const int taken = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(3710);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  pelora::set_port_range("vmssdk.discovery", {3710, 1});
  // Where a probe to 127.0.0.1 would land.
  const int observer = ::socket(AF_INET, SOCK_DGRAM, 0);
  a.sin_port = htons(CDiscovery::kDiscoveryPort);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(observer, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

  start_search();
  EXPECT_EQ(CurrentDiscovery()->Port(), 0);
  EXPECT_EQ(Discovery_Probe(INADDR_LOOPBACK, INADDR_LOOPBACK), 0);
  EXPECT_EQ(Discovery_Probe(0, 0), 0);
  pollfd p{observer, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 300), 0);
  Discovery_Stop();
  EXPECT_TRUE(found().empty());
  ::close(observer);
  ::close(taken);
}

// A desktop's LAN interface has an ordinary name, not the phone's: with
// default settings the broadcast probes leave from every interface that is
// up, multicast-capable and not the loopback, and from no other.
TEST(DiscoveryDesktop, DefaultSettingsProbeFromEveryUpMulticastLanInterface) {
  std::string why;
  if (!SimLan::Available(&why)) GTEST_SKIP() << why;
  ::unsetenv("PELORA_DISCOVERY_INTERFACE");
  SetDiscoveryInterface("");
  SimLan lan(SimLan::Options{"eth0"});
  ASSERT_TRUE(lan.ok()) << "could not build the namespaces";
  // Interfaces with IPv4 addresses that are no LAN to search: one down, one
  // up without multicast (each a veth pair inside this namespace).
  for (const std::vector<std::string>& cmd : std::vector<std::vector<std::string>>{
           {"ip", "link", "add", "down0", "type", "veth", "peer", "name", "down1"},
           {"ip", "addr", "add", "10.77.1.1/24", "dev", "down0"},
           {"ip", "link", "add", "nomc0", "type", "veth", "peer", "name", "nomc1"},
           {"ip", "addr", "add", "10.77.2.1/24", "dev", "nomc0"},
           {"ip", "link", "set", "nomc0", "multicast", "off"},
           {"ip", "link", "set", "nomc1", "up"},
           {"ip", "link", "set", "nomc0", "up"},
       })
    ASSERT_EQ(pelora::testing::run(cmd), 0) << cmd[3];
  ASSERT_TRUE(lan.AddResponder(0, "[" + device() + "]"));
  {
    std::lock_guard<std::mutex> lk(g_mu);
    g_found.clear();
  }

  ASSERT_EQ(Discovery_Start(), 0);
  ASSERT_EQ(Discovery_SetCallBack(&on_device, 77), 0);
  CDiscovery* search = CurrentDiscovery();
  ASSERT_NE(search->Port(), 0);
  ASSERT_EQ(Discovery_Probe(0, 0), 0);
  EXPECT_TRUE(wait_until([&] { return found_from(SimLan::address(0)) == 2; }))
      << found().size() << " found; " << lan.ResponderLog(0);
  // A Probe and a ZentrovProbe, from eth0's address alone.
  EXPECT_EQ(search->Sent(), 2u);
  Discovery_Stop();
}

// LANs made one after the other in one namespace, as a test program that
// entered its namespace once makes them: each comes up whole at once, even
// while the kernel still holds the namespaces of the one before (here the
// test holds them open, as the kernel's unhurried clean-up does), and a LAN
// that is gone leaves no namespace name behind.
TEST(SimLanItself, LansOneAfterAnotherInOneNamespace) {
  std::string why;
  if (!SimLan::Available(&why)) GTEST_SKIP() << why;
  ASSERT_EQ(::unshare(CLONE_NEWNET), 0);
  const std::string mine = "pelora-dsc-" + std::to_string(::getpid()) + "-";
  auto names = [&] {
    std::vector<std::string> out;
    if (DIR* d = ::opendir("/run/netns")) {
      while (const dirent* e = ::readdir(d))
        if (std::string(e->d_name).starts_with(mine)) out.push_back(e->d_name);
      ::closedir(d);
    }
    return out;
  };
  std::vector<int> held;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    {
      SimLan lan(SimLan::Options{"en0", false});
      ASSERT_TRUE(lan.ok()) << "could not build the namespaces";
      for (const std::string& n : names()) held.push_back(::open(("/run/netns/" + n).c_str(), O_RDONLY | O_CLOEXEC));
    }
    EXPECT_EQ(names(), std::vector<std::string>{});
  }
  for (int fd : held) ::close(fd);
}

}  // namespace
}  // namespace ns_NetSDK
