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
  // Both directions carried the whole stream.
  EXPECT_EQ(get_context_stat(t.a(), T2U_STAT_SENT_BYTES), static_cast<int64_t>(bytes));
  EXPECT_EQ(get_context_stat(t.a(), T2U_STAT_RECEIVED_BYTES), static_cast<int64_t>(bytes));
  EXPECT_EQ(get_context_stat(t.b(), T2U_STAT_RECEIVED_BYTES), static_cast<int64_t>(bytes));
  EXPECT_EQ(get_context_stat(t.a(), 3), -1);
}

}  // namespace
