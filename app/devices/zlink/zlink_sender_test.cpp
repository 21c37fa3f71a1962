// The provisioning sender on the wire and in its life cycle. Everything runs
// inside a user and network namespace this test makes, where the only
// interface is loopback and 239.0.0.0/8 is routed to it, so no datagram can
// leave the machine. tshark captures the cycles; a socket joined to the
// groups with IP_PKTINFO is the second oracle.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/devices/zlink/zlink_sender.h"
#include "app/devices/zlink/zlink_testing.h"
#include "common/testing/test_support.h"
#include "platform/runtime/loop/main_queue.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/runtime/loop/timer.h"

namespace pelora::app {
namespace {

using testing::cycle_of;
using testing::GroupReceiver;

using Bytes = std::vector<uint8_t>;
constexpr const char* kInner = "PELORA_ZLINK_NETNS";

bool inside() { return std::getenv(kInner) != nullptr; }

// Runs the main loop until `pred` holds (or 10 s pass).
bool serve_until(const std::function<bool()>& pred) {
  for (int i = 0; i < 1000 && !pred(); ++i) platform::run_loop_for(0.01);
  return pred();
}

// Sends `payload` until at least `cycles` cycles went out, then stops.
void send_cycles(ZlinkSender& s, const Bytes& payload, uint64_t cycles) {
  s.send(payload);
  ASSERT_TRUE(serve_until([&] { return s.cycles() >= cycles; }));
  s.stop();
  ASSERT_TRUE(serve_until([&] { return !s.isRunning(); }));
}

class Listener : public ZlinkSenderDelegate {
 public:
  void sendStart(ZlinkSender* s) override {
    events.push_back(platform::is_main_thread() ? "start on main" : "start elsewhere");
    cycles_at_start = s->cycles();
  }
  void sendStop(ZlinkSender* s) override {
    events.push_back(platform::is_main_thread() ? "stop on main" : "stop elsewhere");
  }
  std::vector<std::string> events;
  uint64_t cycles_at_start = 99;
};

class NoSocket : public ZlinkSender {
 protected:
  int openSocket() override { return -1; }
};

// ---- host side: enters the namespace ---------------------------------------

TEST(Zlink, InsideItsOwnNetworkNamespace) {
  if (inside()) GTEST_SKIP() << "already inside";
  for (const char* tool : {"unshare", "ip", "tshark", "dumpcap"}) {
    if (!pelora::testing::have_program(tool)) GTEST_SKIP() << tool << " not installed";
  }
  std::string self;
  {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    ASSERT_GT(n, 0);
    self.assign(path, static_cast<size_t>(n));
  }
  const std::string script = std::string("ip link set lo up && ip link set lo multicast on && "
                                         "ip route add 239.0.0.0/8 dev lo && "
                                         "sysctl -q -w net.ipv4.igmp_max_memberships=200 && ") +
                             kInner + "=1 exec '" + self + "' --gtest_filter='ZlinkInNamespace.*'";
  std::string out;
  const int rc = pelora::testing::run({"unshare", "--user", "--map-root-user", "--net", "sh", "-c", script}, &out, true);
  if (rc != 0 && out.find("[==========]") == std::string::npos) {
    GTEST_SKIP() << "cannot make a user and network namespace here: " << out;
  }
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 3 tests"), std::string::npos) << out;
}

// ---- inside the namespace ----------------------------------------------------

class ZlinkInNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!inside()) GTEST_SKIP() << "runs inside the namespace Zlink.InsideItsOwnNetworkNamespace makes";
  }
};

TEST_F(ZlinkInNamespace, CyclesOnTheWireAreTheCodingByteForByte) {
  Bytes long_payload(255);
  for (size_t i = 0; i < long_payload.size(); ++i) long_payload[i] = static_cast<uint8_t>(i * 7 + 1);
  const std::vector<Bytes> payloads = {
      {0x01, 0x03, 0x02, 0x61, 0x62, 0x00, 0x00},  // "ab", no password
      {0x01, 0x03, 0x00, 0x00, 0x00},
      {0x10, 0x20, 0x30, 0x40},  // even: no tail
      long_payload,
  };
  EXPECT_EQ(cycle_of(payloads[0]),
            (std::vector<std::string>{"239.0.7.3", "239.1.1.3", "239.2.2.97", "239.3.98.0", "239.4.0.0"}));
  EXPECT_EQ(cycle_of(payloads[1]), (std::vector<std::string>{"239.0.5.2", "239.1.1.3", "239.2.0.0", "239.3.0.0"}));
  EXPECT_EQ(cycle_of(long_payload).size(), 129u);

  std::set<std::string> groups;
  for (const Bytes& p : payloads)
    for (const std::string& a : cycle_of(p)) groups.insert(a);
  pelora::testing::TempDir dir;
  const std::string pcap = dir.file("zlink.pcap");
  // tshark's capture engine, which finishes its file when terminated.
  pelora::testing::Process capture({"dumpcap", "-q", "-i", "lo", "-f", "udp port 14340", "-w", pcap},
                                   dir.file("tshark.log"));
  // It says "Capturing on" once it listens.
  ASSERT_TRUE(pelora::testing::wait_until(
      [&] { return pelora::testing::read_file(dir.file("tshark.log")).find("Capturing on") != std::string::npos; },
      std::chrono::seconds(20)));
  auto read_fields = [&] {
    std::string fields;
    pelora::testing::run({"tshark", "-r", pcap, "-T", "fields", "-e", "frame.time_relative", "-e", "ip.dst", "-e",
                          "udp.dstport", "-e", "data.data"},
                         &fields);
    return fields;
  };
  auto lines_of = [](const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  };
  // "Capturing on" may come before the filter sees its first datagram: a
  // marker to our own address until the file holds one, so no cycle's first
  // datagram is missed on a busy machine. The markers are left out below.
  {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(14340);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_TRUE(pelora::testing::wait_until(
        [&] {
          ::sendto(fd, "m", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
          return lines_of(read_fields()) > 0;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(200)));
    ::close(fd);
  }
  // Datagrams of the cycles in the file so far (the markers left out).
  auto cycle_lines = [](const std::string& text) {
    size_t n = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
      if (line.find("\t127.0.0.1\t") == std::string::npos) ++n;
    return n;
  };
  GroupReceiver receiver(groups);
  ASSERT_TRUE(receiver.ok()) << "joining " << groups.size() << " groups";

  ZlinkSender sender;
  for (const Bytes& p : payloads) send_cycles(sender, p, 3);
  // Let the last datagrams reach the capture, then end it.
  size_t expected = 0;
  for (const Bytes& p : payloads) expected += cycle_of(p).size() * 3;
  // Every group three times at least: a sender may run more cycles than
  // asked, so a total alone can be reached before the last group's third.
  auto every_group_thrice = [&] {
    std::map<std::string, int> seen;
    for (const auto& [dst, bytes] : receiver.take()) ++seen[dst];
    for (const std::string& g : groups)
      if (seen[g] < 3) return false;
    return receiver.take().size() >= expected;
  };
  ASSERT_TRUE(pelora::testing::wait_until(every_group_thrice, std::chrono::seconds(10)));
  // The capture file holds every datagram before the capture ends (dumpcap
  // writes as it reads; the count is read back from the file itself).
  ASSERT_TRUE(pelora::testing::wait_until([&] { return cycle_lines(read_fields()) >= receiver.take().size(); },
                                          std::chrono::seconds(20), std::chrono::milliseconds(200)));
  capture.terminate();
  const std::string fields = read_fields();
  struct Datagram {
    double t;
    std::string dst, port, data;
  };
  std::vector<Datagram> wire;
  std::istringstream lines(fields);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream f(line);
    Datagram d;
    f >> d.t >> d.dst >> d.port >> d.data;
    if (d.dst != "127.0.0.1") wire.push_back(d);
  }
  ASSERT_FALSE(wire.empty()) << "nothing captured";
  // Each payload's cycles, whole and in order, one after another.
  size_t at = 0;
  for (const Bytes& p : payloads) {
    const auto cycle = cycle_of(p);
    int seen = 0;
    while (at < wire.size() && wire[at].dst == cycle[0]) {
      SCOPED_TRACE("payload of " + std::to_string(p.size()) + " bytes, cycle " + std::to_string(seen));
      ASSERT_LE(at + cycle.size(), wire.size());
      for (size_t k = 0; k < cycle.size(); ++k) {
        const Datagram& d = wire[at + k];
        EXPECT_EQ(d.dst, cycle[k]);
        EXPECT_EQ(d.port, "14340");  // 0x38 0x04 on the wire
        EXPECT_EQ(d.data, "78");
      }
      EXPECT_GE(wire[at + 1].t - wire[at].t, 0.003) << "the pause after the header";
      at += cycle.size();
      ++seen;
    }
    EXPECT_GE(seen, 3) << "cycles of the payload of " << p.size() << " bytes";
  }
  EXPECT_EQ(at, wire.size()) << "datagrams outside the coding, the first of them: "
                              << (at < wire.size() ? wire[at].dst + " " + wire[at].port + " " + wire[at].data : "");

  // The receiver saw the same destinations, each carrying 0x78.
  std::map<std::string, int> by_dst;
  for (const auto& [dst, bytes] : receiver.take()) {
    EXPECT_EQ(bytes, Bytes{0x78});
    ++by_dst[dst];
  }
  for (const std::string& g : groups) EXPECT_GE(by_dst[g], 3) << g;
}

TEST_F(ZlinkInNamespace, LifeCycleAndListenerOnTheMainThread) {
  const Bytes ab = {0x01, 0x03, 0x02, 0x61, 0x62, 0x00, 0x00};
  {
    ZlinkSender s;
    Listener l;
    s.setDelegate(&l);
    s.stop();  // idle: nothing happens
    EXPECT_FALSE(s.isRunning());
    s.send(ab);
    EXPECT_TRUE(s.isRunning());
    s.send(Bytes{0x55});  // ignored while running
    EXPECT_EQ(s.checksum(), 3);
    ASSERT_TRUE(serve_until([&] { return s.cycles() >= 2; }));
    s.stop();
    ASSERT_TRUE(serve_until([&] { return !s.isRunning(); }));
    EXPECT_EQ(l.events, (std::vector<std::string>{"start on main", "stop on main"}));
    EXPECT_EQ(l.cycles_at_start, 0u) << "the start report comes before the first datagram";
    // A new send after the end computes its own checksum.
    s.send(Bytes{0x0F, 0xF0, 0x01});
    EXPECT_EQ(s.checksum(), 0xFE);
    ASSERT_TRUE(serve_until([&] { return s.cycles() >= 1; }));
    s.stop();
    ASSERT_TRUE(serve_until([&] { return !s.isRunning(); }));
  }
  // Over 255 bytes is refused; an empty payload ends at once with its report.
  ZlinkSender s;
  Listener l;
  s.setDelegate(&l);
  s.send(Bytes(256, 1));
  EXPECT_FALSE(s.isRunning());
  s.send(Bytes{});
  ASSERT_TRUE(serve_until([&] { return !s.isRunning(); }));
  EXPECT_EQ(l.events, (std::vector<std::string>{"stop on main"}));
  EXPECT_EQ(s.cycles(), 0u);
}

TEST_F(ZlinkInNamespace, NoSocketStillReportsTheEndAndDestroyingWaitsForTheThread) {
  {
    NoSocket s;
    Listener l;
    s.setDelegate(&l);
    s.send(Bytes{1, 2, 3});
    ASSERT_TRUE(serve_until([&] { return !s.isRunning(); }));
    EXPECT_EQ(l.events, (std::vector<std::string>{"start on main", "stop on main"}));
    EXPECT_EQ(s.cycles(), 0u);
  }
  // Destroying a running sender returns only once its thread ended, and the
  // main loop keeps serving timers meanwhile (the listener's end report too).
  Listener l;
  int ticks = 0;
  auto timer = platform::Timer::schedule(0.001, true, [&](platform::Timer&) { ++ticks; });
  {
    auto s = std::make_unique<ZlinkSender>();
    s->setDelegate(&l);
    s->send(Bytes{9, 9, 9, 9});
    ASSERT_TRUE(serve_until([&] { return s->cycles() >= 1; }));
    const int before = ticks;
    s.reset();
    EXPECT_EQ(l.events.back(), "stop on main");
    EXPECT_GT(ticks, before) << "timers kept firing while the sender was destroyed";
  }
  timer->invalidate();
  EXPECT_GT(ticks, 0);
}

}  // namespace
}  // namespace pelora::app
