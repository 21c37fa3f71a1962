#include "tools/sim_common/sim_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/testing/test_support.h"
#include "tools/vmp_sim/testing/sim_process.h"

namespace {

using pelora::tools::SimConnection;
using pelora::tools::SimServer;
using pelora::vmpsim::connect_loopback;

// Everything one client reads until `want` has arrived or 5 s have passed.
std::string read_until(int fd, const std::string& want) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (got.find(want) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

bool closed_by_peer(int fd) {
  return pelora::testing::wait_until([&] {
    char c;
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
  });
}

void send_text(int fd, const std::string& text) { ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size())); }

// stop() must end connections however they are stuck: one thread blocked in a
// read, one in a slow split write to a peer that never reads.
TEST(SimServer, StopEndsBlockedReadsAndSlowWrites) {
  std::atomic<int> started{0}, ended{0};
  SimServer server(
      {"simtest", 16, 4096},
      [&](const std::shared_ptr<SimConnection>& conn) {
        ++started;
        char first = 0;
        if (::recv(conn->fd(), &first, 1, 0) == 1 && first == 'w') {
          // A megabyte a byte at a time, 20 ms apart: hours unless stop ends it.
          const std::string big(1 << 20, 'x');
          conn->write(big.data(), big.size(), 1, 20);
        } else if (first == 'r') {
          char more;
          (void)::recv(conn->fd(), &more, 1, 0);
        }
        ++ended;
      },
      [](const std::string& line) { return std::optional<std::string>(line + "\n"); });
  std::string error;
  ASSERT_TRUE(server.start("127.0.0.1", 0, 0, error)) << error;
  const int writer = connect_loopback(server.port());
  const int reader = connect_loopback(server.port());
  ASSERT_GE(writer, 0);
  ASSERT_GE(reader, 0);
  send_text(writer, "w");
  send_text(reader, "r");
  ASSERT_TRUE(pelora::testing::wait_until([&] { return started == 2; }));
  ASSERT_FALSE(read_until(writer, "x").empty());
  server.stop();
  EXPECT_EQ(ended.load(), 2);
  EXPECT_TRUE(closed_by_peer(reader));
  ::close(writer);
  ::close(reader);
}

// Control lines: several clients at once, each answered in its order with
// CR-LF taken as LF; no answer closes that client, as does a line that grows
// past the bound without a newline.
TEST(SimServer, ControlClientsAreAnsweredLineByLineAndDroppedWhenAsked) {
  SimServer server(
      {"simtest", 16, 64}, [](const std::shared_ptr<SimConnection>&) {},
      [](const std::string& line) -> std::optional<std::string> {
        if (line == "bye") return std::nullopt;
        return "[" + line + "]\n";
      });
  std::string error;
  ASSERT_TRUE(server.start("127.0.0.1", 0, 0, error)) << error;
  const int a = connect_loopback(server.control_port());
  const int b = connect_loopback(server.control_port());
  const int c = connect_loopback(server.control_port());
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_GE(c, 0);
  send_text(a, "one\r\ntw");
  send_text(b, "other\n");
  EXPECT_EQ(read_until(b, "]\n"), "[other]\n");
  send_text(a, "o\n");
  EXPECT_EQ(read_until(a, "[two]\n"), "[one]\n[two]\n");
  send_text(a, "bye\nlost\n");
  EXPECT_TRUE(closed_by_peer(a));
  send_text(c, std::string(100, 'z'));
  EXPECT_TRUE(closed_by_peer(c));
  send_text(b, "still\n");
  EXPECT_EQ(read_until(b, "]\n"), "[still]\n");
  for (int fd : {a, b, c}) ::close(fd);
}

}  // namespace
