// End to end: two contexts over loopback UDP, a mode-0 rule on one side and
// a mode-1 rule on the other in front of a real TCP echo server (socat).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/testing/test_support.h"
#include "tunnel/t2u/t2u.h"
#include "tunnel/t2u/t2u_testkit.h"

namespace {

using namespace pelora::t2u::testkit;
using pelora::testing::Process;

class EchoServer {
 public:
  EchoServer() {
    port_ = pelora::testing::free_port(SOCK_STREAM);
    proc_ = std::make_unique<Process>(std::vector<std::string>{
        "socat", "TCP-LISTEN:" + std::to_string(port_) + ",bind=127.0.0.1,reuseaddr,fork", "EXEC:cat"});
    ready_ = wait_listening(port_);
  }
  uint16_t port() const { return port_; }
  bool ready() const { return ready_; }

 private:
  uint16_t port_ = 0;
  bool ready_ = false;
  std::unique_ptr<Process> proc_;
};

#define REQUIRE_SOCAT()                                                           \
  if (!pelora::testing::have_program("socat")) GTEST_SKIP() << "socat not installed"

TEST(T2uEndToEnd, TensOfMegabytesComeBackIdentical) {
  REQUIRE_SOCAT();
  EchoServer echo;
  ASSERT_TRUE(echo.ready());
  TunnelPair t(echo.port(), {});
  ASSERT_TRUE(t.ok());
  const uint64_t bytes = 24ull << 20;
  const auto r = echo_transfer(t.listen_port(), bytes, 1);
  EXPECT_TRUE(r.ok) << r.error << " received " << r.received << " of " << r.sent;
  EXPECT_EQ(r.received_hash, r.sent_hash);
  // Both directions carried the whole stream. A counter moves on the
  // tunnel's thread just after the bytes were handed on, so the echo can be
  // back at the client a moment before the last count.
  const auto whole = static_cast<int64_t>(bytes);
  pelora::testing::wait_until([&] {
    return get_context_stat(t.a(), T2U_STAT_SENT_BYTES) >= whole &&
           get_context_stat(t.a(), T2U_STAT_RECEIVED_BYTES) >= whole &&
           get_context_stat(t.b(), T2U_STAT_RECEIVED_BYTES) >= whole;
  });
  EXPECT_EQ(get_context_stat(t.a(), T2U_STAT_SENT_BYTES), static_cast<int64_t>(bytes));
  EXPECT_EQ(get_context_stat(t.a(), T2U_STAT_RECEIVED_BYTES), static_cast<int64_t>(bytes));
  EXPECT_EQ(get_context_stat(t.b(), T2U_STAT_RECEIVED_BYTES), static_cast<int64_t>(bytes));
  EXPECT_EQ(get_context_stat(t.a(), 3), -1);
}

TEST(T2uEndToEnd, SeveralConnectionsAtOnce) {
  REQUIRE_SOCAT();
  EchoServer echo;
  ASSERT_TRUE(echo.ready());
  TunnelPair t(echo.port(), {});
  ASSERT_TRUE(t.ok());
  std::vector<std::future<EchoResult>> runs;
  for (uint32_t i = 0; i < 6; ++i) {
    runs.push_back(std::async(std::launch::async, [&t, i] { return echo_transfer(t.listen_port(), 3ull << 20, 100 + i); }));
  }
  for (auto& f : runs) {
    const auto r = f.get();
    EXPECT_TRUE(r.ok) << r.error << " received " << r.received << " of " << r.sent;
  }
}

// The relay drops, reorders and duplicates datagrams in both directions
// (acknowledgements and retransmission requests included).
TEST(T2uEndToEnd, LossyReorderingDuplicatingPathStillDeliversIntact) {
  REQUIRE_SOCAT();
  EchoServer echo;
  ASSERT_TRUE(echo.ready());
  Relay relay(20261214, {0.05, 0.10, 0.02});
  TunnelPair::Options opt;
  // Loopback: resend quickly, yet a message gives up only after 65 resends,
  // so 50 ms leaves a loaded machine's scheduling stalls 3 s of room.
  opt.timeout_ms = 50;
  opt.window = 64;
  opt.attempts = 20;
  TunnelPair t(echo.port(), opt, &relay);
  ASSERT_TRUE(t.ok());
  std::vector<std::future<EchoResult>> runs;
  for (uint32_t i = 0; i < 2; ++i) {
    runs.push_back(std::async(std::launch::async, [&t, i] { return echo_transfer(t.listen_port(), 2ull << 20, 7 + i); }));
  }
  for (auto& f : runs) {
    const auto r = f.get();
    EXPECT_TRUE(r.ok) << r.error << " received " << r.received << " of " << r.sent;
  }
  // The impairment did happen: repairs were asked for and duplicates acknowledged.
  EXPECT_GT(relay.count(0, 6) + relay.count(1, 6), 0);
}

// A one-way transfer whose sender closes right after its last write: the
// close must not overtake data that is still being repaired.
TEST(T2uEndToEnd, StreamClosedRightAfterWritingArrivesWhole) {
  TcpSink sink;
  Relay relay(77, {0.05, 0.10, 0.02});
  TunnelPair::Options opt;
  opt.timeout_ms = 20;
  opt.window = 64;
  opt.attempts = 20;
  TunnelPair t(sink.port(), opt, &relay);
  ASSERT_TRUE(t.ok());
  // Several short streams: each one ends while data is still in flight.
  const uint64_t bytes = 512ull << 10;
  for (int i = 0; i < 8; ++i) {
    const uint64_t h = send_stream(t.listen_port(), bytes, 42 + i);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(pelora::testing::wait_until([&] { return sink.finished() == i + 1; }, std::chrono::seconds(20)))
        << "stream " << i << ": sink got " << sink.live_bytes();
    EXPECT_EQ(sink.last_bytes(), bytes) << "stream " << i;
    EXPECT_EQ(sink.last_hash(), h) << "stream " << i;
  }
  // Ended by a close datagram from the side whose program closed.
  EXPECT_TRUE(pelora::testing::wait_until([&] { return relay.count(0, 2) >= 1; }));
}

TEST(T2uEndToEnd, IdleSessionEndsWithCloseDatagram) {
  REQUIRE_SOCAT();
  EchoServer echo;
  ASSERT_TRUE(echo.ready());
  // 5x: the 10 s idle time-out passes in two seconds of real time, which
  // leaves a loaded machine time to bring the echo back first.
  pelora::ScaledClock fast(5);
  pelora::ScopedClock scoped(fast);
  Relay relay(1, {});
  TunnelPair::Options opt;
  opt.timeout_ms = 30000;
  opt.attempts = 20;
  opt.idle_s = 10;
  TunnelPair t(echo.port(), opt, &relay);
  ASSERT_TRUE(t.ok());
  const int fd = connect_tcp(t.listen_port(), 5000);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::send(fd, "hello", 5, MSG_NOSIGNAL), 5);
  char buf[16] = {};
  ASSERT_EQ(::recv(fd, buf, sizeof buf, 0), 5);
  const int64_t last_activity = pelora::clock().now_ms();
  EXPECT_EQ(relay.count(0, 2) + relay.count(1, 2), 0);
  // Idle: the tunnel ends the session and the local program sees the end.
  EXPECT_EQ(::recv(fd, buf, sizeof buf, 0), 0);
  const int64_t idle = pelora::clock().now_ms() - last_activity;
  EXPECT_GE(idle, 9000);
  EXPECT_LT(idle, 60000);
  EXPECT_TRUE(pelora::testing::wait_until([&] { return relay.count(0, 2) + relay.count(1, 2) >= 1; }));
  ::close(fd);
}

TEST(T2uEndToEnd, RefusedLocalConnectGivesUpAfterConnectAttempts) {
  const uint16_t closed = pelora::testing::free_port(SOCK_STREAM);
  Relay relay(1, {});
  TunnelPair::Options opt;
  opt.timeout_ms = 100;
  opt.attempts = 3;
  TunnelPair t(closed, opt, &relay);
  ASSERT_TRUE(t.ok());
  const auto start = std::chrono::steady_clock::now();
  const int fd = connect_tcp(t.listen_port(), 5000);
  ASSERT_GE(fd, 0);
  char c;
  // The accepting side never answers; the requester gives up and closes.
  EXPECT_EQ(::recv(fd, &c, 1, 0), 0);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(280));
  EXPECT_LT(waited, std::chrono::milliseconds(3000));
  EXPECT_EQ(relay.count(0, 0), 3);  // request at 0, 100 and 200 ms
  EXPECT_EQ(relay.count(1, 1), 0);  // never a response
  ::close(fd);
}

// Real impairment: netem on the loopback of a namespace made for the test.
// The transfer itself runs in a child of this binary inside the namespace.
TEST(T2uNetem, ThroughRealImpairmentInANamespace) {
  if (!pelora::testing::have_program("tc")) GTEST_SKIP() << "iproute2 missing";
  REQUIRE_SOCAT();
  pelora::testing::NetNamespace ns("t2u-test");
  if (!ns.ok()) GTEST_SKIP() << ns.why();
  std::string out;
  if (ns.exec({"tc", "qdisc", "add", "dev", "lo", "root", "netem", "delay", "1ms", "loss", "3%", "reorder", "10%"},
              &out, true) != 0) {
    GTEST_SKIP() << "netem unavailable in this kernel: " << out;
  }
  const int rc = ns.run_self("T2uNetem.InsideNamespace", "T2U_NETEM_INNER", &out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
  EXPECT_EQ(out.find("SKIPPED"), std::string::npos) << out;
}

TEST(T2uNetem, InsideNamespace) {
  if (!std::getenv("T2U_NETEM_INNER")) GTEST_SKIP() << "runs inside the namespace of ThroughRealImpairmentInANamespace";
  EchoServer echo;
  ASSERT_TRUE(echo.ready());
  TunnelPair::Options opt;
  opt.timeout_ms = 100;
  opt.window = 64;
  opt.attempts = 20;
  TunnelPair t(echo.port(), opt);
  ASSERT_TRUE(t.ok());
  const auto r = echo_transfer(t.listen_port(), 2ull << 20, 5);
  EXPECT_TRUE(r.ok) << r.error << " received " << r.received << " of " << r.sent;
}

}  // namespace
