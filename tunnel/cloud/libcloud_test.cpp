// The cloud client against coturn and the simulated cloud service on
// 127.0.0.1; the device's side of hole punching is a plain UDP socket of the test.
#include "tunnel/cloud/libcloud.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/port_range.h"
#include "common/testing/test_support.h"
#include "tunnel/cloud/libcloud_internal.h"
#include "tunnel/cloud/testing/cloud_peers.h"

namespace {

using pelora::cloudtest::CloudDevice;
using pelora::cloudtest::CloudSim;
using pelora::cloudtest::Greeter;
using pelora::cloudtest::Coturn;
using pelora::testing::wait_until;

std::mutex g_logMu;
std::vector<std::string> g_log;

void capture(int level, const char* text) {
  std::lock_guard<std::mutex> lk(g_logMu);
  g_log.push_back(std::to_string(level) + " " + text);
}

bool logged(const std::string& what) {
  std::lock_guard<std::mutex> lk(g_logMu);
  for (const auto& l : g_log)
    if (l.find(what) != std::string::npos) return true;
  return false;
}

int count_in(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A UDP socket on 127.0.0.1 that the test reads.
struct Udp {
  int fd = -1;
  uint16_t port = 0;
  explicit Udp(const char* ip = "127.0.0.1") {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t l = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    port = ntohs(a.sin_port);
  }
  ~Udp() { ::close(fd); }
  // One datagram within `ms` real milliseconds; false when none came.
  bool recv(std::string* out, sockaddr_in* from = nullptr, int ms = 10000) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) return false;
    char buf[4096];
    sockaddr_in f{};
    socklen_t fl = sizeof f;
    const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&f), &fl);
    if (n < 0) return false;
    out->assign(buf, static_cast<size_t>(n));
    if (from != nullptr) *from = f;
    return true;
  }
  // The next hole-punching probe, passing over the service's pushes.
  bool recv_probe(std::string* out, sockaddr_in* from = nullptr, int ms = 10000) {
    while (recv(out, from, ms))
      if (out->rfind("<root><PeerID>", 0) == 0) return true;
    return false;
  }
  void send(const std::string& text, const sockaddr_in& to) {
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
};

sockaddr_in loopback(uint16_t port, const char* ip = "127.0.0.1") {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

const char* const kPassword = "s3cret&<pw>";

std::string devices_json(const std::string& stun, uint16_t peer_port) {
  std::string peer = peer_port != 0 ? ",\"peer\":\"127.0.0.1:" + std::to_string(peer_port) + "\"" : "";
  return R"({"accounts":{"alice":"s3cret&<pw>"},"cloud":{)"
         R"("cam1":{"ip":"127.0.0.1","np":"7000;7001","dp":"devpw","du":"admin","n":"cam1","sip":")" +
         stun + R"(","sn":"SN0001","m":"p2p")" + peer +
         R"(},)"
         R"("nosip":{"ip":"127.0.0.1","np":"1;2","dp":"x","du":"y","n":"nosip","sn":"SN2","omit":["sip"]},)"
         R"("cam/2 x":{"ip":"127.0.0.1","np":"1;2","dp":"x","du":"y","n":"cam/2 x","sip":"127.0.0.1:4000","sn":"SN3"})"
         R"(}})";
}

// The log sink stays installed for the whole process; each test starts
// with an empty capture.
class CloudClient : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> lk(g_logMu);
      g_log.clear();
    }
    Libcloud_SetLogCallBack(capture, nullptr);
    // A range of its own per test process, free on every address when
    // picked, keeps parallel tests apart (its first ports are bound below).
    const uint16_t base = pelora::testing::free_udp_run(20);
    ASSERT_NE(base, 0);
    pelora::set_port_range("tunnel.stun", {base, 200});
    stun_base_ = base;
    const uint16_t tcp = pelora::testing::free_port(SOCK_STREAM);
    pelora::set_port_range("tunnel.keepalive", {tcp, 20});
  }
  void TearDown() override {
    pelora::set_port_range("tunnel.stun", {0, 0});
    pelora::set_port_range("tunnel.keepalive", {0, 0});
  }
  uint16_t stun_base_ = 0;
};

TEST_F(CloudClient, LogLinesSleepTimeAndHandles) {
  Libcloud_SetLogCallBack(nullptr, nullptr);
  EXPECT_EQ(Libcloud_GetLogFunc(3), nullptr);
  Libcloud_SetLogCallBack(capture, nullptr);
  EXPECT_NE(Libcloud_GetLogFunc(8), nullptr);
  EXPECT_EQ(Libcloud_GetLogFunc(9), nullptr);  // above the threshold

  CLOUD_LOG(6, "short %d", 1);
  const std::string big(1100, 'x');
  CLOUD_LOG(6, "%s", big.c_str());
  {
    std::lock_guard<std::mutex> lk(g_logMu);
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_TRUE(std::regex_match(g_log[0], std::regex("6 \\[libcloud_test.cpp:[0-9]+\\] short 1\n")))
        << g_log[0];
  }
  EXPECT_EQ(Libcloud_SetSleepTime(0), -1);
  EXPECT_TRUE(logged("Set SleepTime failed,settime is 0"));
  EXPECT_EQ(Libcloud_SetSleepTime(10), 0);

  EXPECT_EQ(Libcloud_DeleteClient(nullptr), -1);
  EXPECT_EQ(Libcloud_CleanUpCloud(nullptr), 0);
  ClientHandle* h = LibZenMycloud_CreateClient(std::string(100, 'u').c_str(), "pw");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(std::strlen(h->user), 63u);
  EXPECT_EQ(h->state, nullptr);
  EXPECT_EQ(Libcloud_DeleteClient(h), 0);  // nothing was started: nothing to join
  EXPECT_EQ(Libcloud_SetDDNSURL(nullptr), -1);
  ASSERT_EQ(Libcloud_SetDDNSURL("http://127.0.0.1:1"), 0);
  EXPECT_STREQ(Libcloud_GetDeviceListURL(), "http://127.0.0.1:1/n");
  EXPECT_STREQ(Libcloud_GetStunReqURL(), "http://127.0.0.1:1/rs");
}

TEST_F(CloudClient, LookupFillsTheEntryOrTriesThreeTimes) {
  CloudSim sim(devices_json("127.0.0.1:3478", 0));
  ASSERT_TRUE(sim.ok()) << sim.log();
  ASSERT_EQ(Libcloud_SetDDNSURL(sim.base().c_str()), 0);

  ClientHandle* h = LibZenMycloud_CreateClient("alice", kPassword);
  ASSERT_EQ(Libcloud_ClientListAllDevice(h, "cam1"), 200);
  EXPECT_EQ(h->deviceCount, 1);
  EXPECT_STREQ(h->device.serial, "SN0001");
  EXPECT_STREQ(h->device.publicIp, "127.0.0.1");
  EXPECT_STREQ(h->device.name, "cam1");
  EXPECT_EQ(h->device.natPorts[0], 7000);
  EXPECT_EQ(h->device.natPorts[1], 7001);
  EXPECT_STREQ(h->device.user, "admin");
  EXPECT_STREQ(h->device.password, "devpw");
  EXPECT_STREQ(h->stunServer, "127.0.0.1:3478");

  // A name is one path segment, whatever it holds.
  EXPECT_EQ(Libcloud_ClientGetDevice(h, "cam/2 x"), 200);
  EXPECT_STREQ(h->device.serial, "SN3");

  // No <sip>: the lookup fails and is tried three times; the STUN server stays.
  ClientHandle* h2 = LibZenMycloud_CreateClient("alice", kPassword);
  EXPECT_EQ(Libcloud_ClientListAllDevice(h2, "nosip"), -1);
  EXPECT_EQ(h2->deviceCount, 0);
  EXPECT_STREQ(h2->stunServer, "");
  EXPECT_EQ(Libcloud_ClientTryStun(h2, "SN2", ""), -1);  // no device entry
  EXPECT_TRUE(logged("Not find Device SN = SN2"));

  // A wrong password: refused by the service, three tries.
  ClientHandle* h3 = LibZenMycloud_CreateClient("alice", "wrong");
  EXPECT_EQ(Libcloud_ClientListAllDevice(h3, "cam1"), -1);

  const std::string reqs = sim.requests();
  EXPECT_EQ(count_in(reqs, "\"name\":\"nosip\""), 3) << reqs;
  EXPECT_EQ(count_in(reqs, "\"result\":401"), 3) << reqs;
  EXPECT_EQ(count_in(reqs, "\"name\":\"cam/2 x\""), 1) << reqs;
  EXPECT_FALSE(logged(kPassword));
  for (ClientHandle* c : {h, h2, h3}) Libcloud_DeleteClient(c);
}

// The whole rendezvous: STUN ports learnt, TryStun posted, the service's
// push starts hole punching to the device, and the punched path becomes a
// t2u session whose rules the caller adds.
TEST_F(CloudClient, TryStunPushReachesThePeerAndOpensTheTunnel) {
  Coturn turn;
  if (!pelora::testing::have_program("turnserver")) GTEST_SKIP() << "coturn missing";
  ASSERT_TRUE(turn.ok()) << turn.log();
  Udp device;
  CloudSim sim(devices_json(turn.server(), device.port));
  ASSERT_TRUE(sim.ok()) << sim.log();
  ASSERT_EQ(Libcloud_SetDDNSURL(sim.base().c_str()), 0);
  // Ports 0, 2 and 4 of the range are taken: socket 1 uses 6, socket 2 8.
  std::vector<int> held;
  for (int i = 0; i < 3; ++i) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(static_cast<uint16_t>(stun_base_ + 2 * i), "0.0.0.0");
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    held.push_back(fd);
  }

  ClientHandle* h = LibZenMycloud_CreateClient("alice", kPassword);
  ASSERT_EQ(Libcloud_ClientListAllDevice(h, "cam1"), 200);
  struct Connected {
    std::mutex mu;
    std::string session, mode;
    std::atomic<int> calls{0};
  } connected;
  Libcloud_SetClientTunnelConnectedCallBack(h, &connected, [](void* u, const char* sid, const char* mode) {
    auto* c = static_cast<Connected*>(u);
    std::lock_guard<std::mutex> lk(c->mu);
    c->session = sid;
    c->mode = mode;
    ++c->calls;
    return 0;
  });

  ASSERT_EQ(Libcloud_ClientTryConnectDeviceViaTennel2(h, "SN0001"), 0);
  {
    // The keep-alive loop probes again and rewrites the handle's copies;
    // the state hands out the same figures under its lock.
    char ip1[16], ip2[16];
    int32_t p1 = 0, p2 = 0;
    Libcloud_GetStateProbed(h->state, ip1, &p1, ip2, &p2);
    EXPECT_EQ(p1, stun_base_ + 6);
    EXPECT_EQ(p2, stun_base_ + 8);
    EXPECT_STREQ(ip1, "127.0.0.1");
    EXPECT_EQ(Libcloud_GetStateNatType(h->state), 2);  // loopback: open
  }
  EXPECT_EQ(h->tryStunPosted, 1);
  EXPECT_STREQ(h->device.tunnelMode, "\"TunnelMode\":\"p2p\"");
  const std::string session = h->device.sessionClsid;
  ASSERT_EQ(session.size(), 35u);

  // The push reached the peer thread: its first probe comes from socket 2's port.
  std::string probe;
  sockaddr_in from{};
  ASSERT_TRUE(device.recv_probe(&probe, &from)) << sim.log();
  EXPECT_EQ(probe, "<root><PeerID>" + session + "</PeerID><PeerIP></PeerIP><PeerPort>0</PeerPort></root>");
  EXPECT_EQ(ntohs(from.sin_port), stun_base_ + 8);

  // The device has seen the phone: the punch completes.
  device.send("<root><PeerID>" + session + "</PeerID><PeerIP>127.0.0.1</PeerIP><PeerPort>" +
                  std::to_string(ntohs(from.sin_port)) + "</PeerPort></root>",
              from);
  ASSERT_TRUE(wait_until([&] { return connected.calls.load() == 1; })) << [] {
    std::lock_guard<std::mutex> lk(g_logMu);
    std::string all;
    for (const auto& l : g_log) all += l;
    return all;
  }();
  {
    std::lock_guard<std::mutex> lk(connected.mu);
    EXPECT_EQ(connected.session, session);
    EXPECT_EQ(connected.mode, "\"TunnelMode\":\"p2p\"");
  }
  EXPECT_TRUE(logged("t2u session creat successfully"));

  // What went over the wire.
  const std::string reqs = sim.requests();
  EXPECT_NE(reqs.find("\"t\":\"TryStun\""), std::string::npos) << reqs;
  EXPECT_NE(reqs.find("\"cid\":\"" + session + "\""), std::string::npos) << reqs;
  EXPECT_NE(reqs.find("\"sp\":\"" + std::to_string(stun_base_ + 6) + ";" + std::to_string(stun_base_ + 8) + "\""),
            std::string::npos)
      << reqs;
  EXPECT_NE(reqs.find("\"si\":\"StunTypeOpen;127.0.0.1;127.0.0.1\""), std::string::npos) << reqs;
  EXPECT_NE(reqs.find("\"pl\":\"stun;stun_tunnel\""), std::string::npos) << reqs;
  EXPECT_FALSE(logged(kPassword));

  EXPECT_EQ(Libcloud_DeleteClient(h), 0);
  for (int fd : held) ::close(fd);
}

// A device that never answers costs the first probe and six resends, one
// second apart on the process clock, then TryTurn is posted once.
TEST_F(CloudClient, SilentPeerGetsSevenProbesThenTryTurn) {
  // Seven seconds of probing run ten times faster.
  pelora::ScaledClock fast(10);
  pelora::ScopedClock scoped(fast);
  Coturn turn;
  if (!pelora::testing::have_program("turnserver")) GTEST_SKIP() << "coturn missing";
  ASSERT_TRUE(turn.ok()) << turn.log();
  Udp device;
  CloudSim sim(devices_json(turn.server(), device.port));
  ASSERT_TRUE(sim.ok()) << sim.log();
  ASSERT_EQ(Libcloud_SetDDNSURL(sim.base().c_str()), 0);

  ClientHandle* h = LibZenMycloud_CreateClient("alice", kPassword);
  ASSERT_EQ(Libcloud_ClientListAllDevice(h, "cam1"), 200);
  ASSERT_EQ(Libcloud_ClientTryConnectDeviceViaTennel2(h, "SN0001"), 0);
  ASSERT_EQ(h->tryStunPosted, 1);
  int probes = 0;
  std::string p;
  while (device.recv_probe(&p, nullptr, 3000)) ++probes;
  EXPECT_EQ(probes, 7);
  ASSERT_TRUE(wait_until([&] { return count_in(sim.requests(), "\"t\":\"TryTurn\"") == 1; })) << sim.requests();
  EXPECT_TRUE(wait_until([&] { return logged("Now we TryTURN DeviceSN:SN0001"); }));
  EXPECT_TRUE(wait_until([&] { return h->tryTurnPosted == 1; }));
  EXPECT_EQ(Libcloud_DeleteClient(h), 0);
}

// Pushes count only from the rendezvous or STUN server; a TryDetect stream
// has exactly the asked length, capped at 1400 bytes.
TEST_F(CloudClient, PushesOnlyFromTheServicesAndDetectStreamsAreBounded) {
  Coturn turn;
  if (!pelora::testing::have_program("turnserver")) GTEST_SKIP() << "coturn missing";
  ASSERT_TRUE(turn.ok()) << turn.log();
  Udp device;
  // The service knows no address of the device, so it pushes nothing itself.
  CloudSim sim(devices_json(turn.server(), 0));
  ASSERT_TRUE(sim.ok()) << sim.log();
  ASSERT_EQ(Libcloud_SetDDNSURL(sim.base().c_str()), 0);
  ClientHandle* h = LibZenMycloud_CreateClient("alice", kPassword);
  ASSERT_EQ(Libcloud_ClientListAllDevice(h, "cam1"), 200);
  ASSERT_EQ(Libcloud_ClientTryConnectDeviceViaTennel2(h, "SN0001"), 0);
  ASSERT_NE(h->probedPort1, 0);

  // A forged TryStun from another address of this host.
  Udp forger("127.0.0.2");
  forger.send("<t>TryStun</t><sp>0;" + std::to_string(device.port) + "</sp><ci>127.0.0.1</ci><cid>" +
                  h->device.sessionClsid + "</cid><op></op>",
              loopback(static_cast<uint16_t>(h->probedPort1)));

  Udp capture;
  struct Case {
    int pl, pn;
    size_t want;
  } cases[] = {{100, 3, 100}, {5000, 2, 1400}};
  for (const auto& c : cases) {
    const std::string json = "{\"si\":\"127.0.0.1\",\"sp\":0,\"di\":\"127.0.0.1\",\"dp\":" +
                             std::to_string(capture.port) + ",\"pl\":" + std::to_string(c.pl) +
                             ",\"pn\":" + std::to_string(c.pn) + ",\"pt\":10}";
    ASSERT_NE(sim.post("/sim/trydetect", json).find("sent_to"), std::string::npos);
    for (int i = 0; i < c.pn; ++i) {
      std::string d;
      ASSERT_TRUE(capture.recv(&d)) << c.pl << " datagram " << i;
      EXPECT_EQ(d.size(), c.want);
      EXPECT_EQ(d.rfind(std::to_string(i) + "," + std::to_string(c.want) + ",0123", 0), 0u) << d.substr(0, 20);
    }
    std::string extra;
    EXPECT_FALSE(capture.recv(&extra, nullptr, 100));
  }
  // The forged push came first on the same socket: it was refused, and
  // no probe ever went to the address it named.
  EXPECT_TRUE(logged("refused: not the rendezvous or STUN server"));
  std::string probe;
  EXPECT_FALSE(device.recv_probe(&probe, nullptr, 200));
  EXPECT_EQ(Libcloud_DeleteClient(h), 0);
}

// The tunnel keep-alive: a check through the "MyCloudKeepAlive" rule every
// 25 s of the process clock; once the device is gone the second failed
// check in a row closes the session and reports the tunnel closed.
TEST_F(CloudClient, TunnelKeepAliveEvery25SecondsClosesAfterTwoFailures) {
  pelora::ScaledClock fast(25);
  pelora::ScopedClock scoped(fast);
  Coturn turn;
  if (!pelora::testing::have_program("turnserver")) GTEST_SKIP() << "coturn missing";
  ASSERT_TRUE(turn.ok()) << turn.log();
  Greeter keepalive("MyCloudKeepAlive OK\n");
  Greeter sdk("sdk service\n");
  CloudDevice device("cam1", {{"MyCloudKeepAlive", keepalive.port()}, {"SdkMapPort", sdk.port()}});
  CloudSim sim(devices_json(turn.server(), 0));
  ASSERT_TRUE(sim.ok()) << sim.log();
  ASSERT_TRUE(device.register_with("127.0.0.1", sim.push_port()));
  ASSERT_EQ(Libcloud_SetDDNSURL(sim.base().c_str()), 0);

  ClientHandle* h = LibZenMycloud_CreateClient("alice", kPassword);
  ASSERT_EQ(Libcloud_ClientListAllDevice(h, "cam1"), 200);
  struct Events {
    std::mutex mu;
    ClientHandle* h = nullptr;
    std::string session, closed;
    int rule_port = 0;
    std::atomic<int> connected{0}, closes{0};
  } ev;
  ev.h = h;
  ev.rule_port = pelora::testing::free_port(SOCK_STREAM);
  Libcloud_SetClientTunnelConnectedCallBack(h, &ev, [](void* u, const char* sid, const char*) {
    auto* e = static_cast<Events*>(u);
    // The caller's rules: given 0.0.0.0, it still listens on loopback only.
    Libcloud_AddT2URule(e->h->state, sid, 0, "SdkMapPort", "0.0.0.0", e->rule_port);
    std::lock_guard<std::mutex> lk(e->mu);
    e->session = sid;
    ++e->connected;
    return 0;
  });
  Libcloud_SetClientTunnelClosedCallBack(h, &ev, [](void* u, const char* sid) {
    auto* e = static_cast<Events*>(u);
    std::lock_guard<std::mutex> lk(e->mu);
    e->closed = sid;
    ++e->closes;
  });
  ASSERT_EQ(Libcloud_ClientTryConnectDeviceViaTennel2(h, "SN0001"), 0);
  ASSERT_TRUE(wait_until([&] { return ev.connected.load() == 1; })) << sim.log();
  // The device's side marks itself serving on its own thread once its end of
  // the tunnel is up, which may come just after the phone's side reports it.
  EXPECT_TRUE(wait_until([&] { return device.serving(); }));

  // The device's service through the tunnel, on 127.0.0.1 only.
  {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(static_cast<uint16_t>(ev.rule_port));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    char buf[64] = {};
    EXPECT_EQ(::recv(fd, buf, sizeof buf - 1, 0), 12);
    EXPECT_STREQ(buf, "sdk service\n");
    ::close(fd);
    const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in b = loopback(static_cast<uint16_t>(ev.rule_port), "127.0.0.2");
    EXPECT_NE(::connect(other, reinterpret_cast<sockaddr*>(&b), sizeof b), 0);
    ::close(other);
  }

  // Two checks, 25 s apart, reach the device's keep-alive service.
  const int64_t start = pelora::clock().now_ms();
  ASSERT_TRUE(wait_until([&] { return keepalive.accepted() >= 2; }, std::chrono::seconds(20)));
  EXPECT_GE(pelora::clock().now_ms() - start, 25000);
  EXPECT_TRUE(wait_until([&] { return logged("Receive T2U Keepalive Message OK"); }));
  EXPECT_EQ(ev.closes.load(), 0);

  device.kill();
  ASSERT_TRUE(wait_until([&] { return ev.closes.load() == 1; }, std::chrono::seconds(30)));
  {
    std::lock_guard<std::mutex> lk(ev.mu);
    EXPECT_EQ(ev.closed, ev.session);
  }
  EXPECT_TRUE(logged("Receive T2U Keepalive ERROR"));
  EXPECT_TRUE(logged("T2U Keepalive failed, quiting thread and close session"));
  EXPECT_EQ(Libcloud_CloseT2USession(h->state, ev.session.c_str()), -1);  // already closed
  EXPECT_EQ(Libcloud_DeleteClient(h), 0);
}

// The NAT-type thread re-detects every 180 s of the driven clock and
// reports only a changed type.
TEST_F(CloudClient, NatTypeRedetectedEvery180SecondsReportsOnlyChanges) {
  pelora::ManualClock clk;
  pelora::ScopedClock scoped(clk);
  ASSERT_EQ(Libcloud_SetSleepTime(1), 0);
  CloudState* s = Libcloud_NewCloud();
  ASSERT_NE(s, nullptr);
  std::atomic<int> calls{0}, next{6}, reports{0};
  s->detectNat = [&](const char*) {
    ++calls;
    return next.load();
  };
  Libcloud_SetStunInfoChangedCallBack(s, &reports, [](void* u, CloudState*) {
    ++*static_cast<std::atomic<int>*>(u);
    return 0;
  });
  Udp silent;  // a STUN server that never answers
  ASSERT_EQ(Libcloud_StartStunThreads(s, ("127.0.0.1:" + std::to_string(silent.port)).c_str()), 0);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(reports.load(), 1);  // the first detection is always reported

  auto run_detection = [&](int want_calls) {
    clk.advance(180000);
    return wait_until([&] { return calls.load() == want_calls; });
  };
  ASSERT_TRUE(run_detection(2));  // 6 again: nothing to report
  next = 7;
  ASSERT_TRUE(run_detection(3));
  EXPECT_TRUE(wait_until([&] { return reports.load() == 2; }));
  ASSERT_TRUE(run_detection(4));  // 7 again
  next = -1;                      // the server did not resolve: not a type
  ASSERT_TRUE(run_detection(5));
  ASSERT_TRUE(run_detection(6));  // round 5 is complete once round 6 runs
  EXPECT_EQ(reports.load(), 2);
  EXPECT_EQ(Libcloud_GetStateNatType(s), 7);
  EXPECT_EQ(Libcloud_CleanUpCloud(s), 0);
  Libcloud_SetSleepTime(10);
}

}  // namespace
