// Loss recovery end to end: two contexts through a relay that drops, delays
// and jitters datagrams like a mobile path to a cloud device, with the options
// the cloud login sets (2500 ms time-out, 16 attempts, window 64).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/test_support.h"
#include "tunnel/t2u/t2u.h"
#include "tunnel/t2u/t2u_testkit.h"

namespace {

using namespace pelora::t2u::testkit;
using pelora::testing::Process;
using SteadyClock = std::chrono::steady_clock;

// 40 ms each way with a few ms of jitter: a round trip of about 80 ms.
Impairment path(double loss) {
  Impairment imp;
  imp.loss = loss;
  imp.delay_ms = 40;
  imp.jitter_ms = 4;
  return imp;
}

// Takes one connection and keeps every byte and the longest pause between
// two arrivals (from the first byte on).
class RecordingSink {
 public:
  RecordingSink() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 4);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  ~RecordingSink() {
    stop_ = true;
    thread_.join();
    ::close(listen_);
  }
  uint16_t port() const { return port_; }
  bool done() const { return done_.load(); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  int64_t longest_gap_ms() const { return longest_gap_ms_; }

 private:
  void loop() {
    int c = -1;
    while (!stop_ && c < 0) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) c = ::accept(listen_, nullptr, nullptr);
    }
    if (c < 0) return;
    uint8_t buf[65536];
    SteadyClock::time_point last{};
    while (!stop_) {
      pollfd q{c, POLLIN, 0};
      if (::poll(&q, 1, 20) <= 0) continue;
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      const auto now = SteadyClock::now();
      if (!bytes_.empty()) {
        const int64_t gap = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
        if (gap > longest_gap_ms_) longest_gap_ms_ = gap;
      }
      last = now;
      bytes_.insert(bytes_.end(), buf, buf + n);
    }
    ::close(c);
    done_ = true;
  }

  int listen_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false}, done_{false};
  std::thread thread_;
  std::vector<uint8_t> bytes_;
  int64_t longest_gap_ms_ = 0;
};

class CloudPathLoss : public ::testing::TestWithParam<double> {};

TEST_P(CloudPathLoss, EightMebibytesArriveIntact) {
  TcpSink sink;
  Relay relay(static_cast<uint32_t>(GetParam() * 1000) + 11, path(GetParam()));
  TunnelPair t(sink.port(), TunnelPair::cloud_options(), &relay);
  ASSERT_TRUE(t.ok());
  const uint64_t bytes = 8ull << 20;
  const uint64_t h = send_stream(t.listen_port(), bytes, 5);
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(pelora::testing::wait_until([&] { return sink.finished() == 1; }, std::chrono::seconds(150)))
      << "sink got " << sink.live_bytes();
  EXPECT_EQ(sink.last_bytes(), bytes);
  EXPECT_EQ(sink.last_hash(), h);
  // The path did lose datagrams, and the gaps were asked for.
  EXPECT_GT(relay.count(1, 6), 0);
}

INSTANTIATE_TEST_SUITE_P(OnePercentThreeFive, CloudPathLoss, ::testing::Values(0.01, 0.03, 0.05),
                         [](const ::testing::TestParamInfo<double>& i) {
                           return "Loss" + std::to_string(static_cast<int>(i.param * 100 + 0.5)) + "Percent";
                         });

// A recorded 4 Mbit/s H.264 stream, written into the tunnel at its own rate,
// comes out whole, without a freeze, and decodes without an error.
TEST(T2uRecovery, PacedVideoStreamThroughThreePercentLossDecodes) {
  if (!pelora::testing::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  pelora::testing::TempDir dir;
  const std::string src = dir.file("in.ts");
  const int seconds = 6;
  ASSERT_EQ(pelora::testing::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25", "-t",
                                  std::to_string(seconds), "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "4M",
                                  "-maxrate", "4M", "-bufsize", "2M", "-g", "25", "-f", "mpegts", src}),
            0);
  const std::string data = pelora::testing::read_file(src);
  ASSERT_GT(data.size(), 100000u);

  RecordingSink sink;
  Relay relay(3003, path(0.03));
  TunnelPair t(sink.port(), TunnelPair::cloud_options(), &relay);
  ASSERT_TRUE(t.ok());
  const int fd = connect_tcp(t.listen_port());
  ASSERT_GE(fd, 0);
  // Paced in 40 ms slices, one picture's worth each, at the file's own rate.
  const size_t slices = static_cast<size_t>(seconds) * 25;
  const size_t slice = (data.size() + slices - 1) / slices;
  auto next = SteadyClock::now();
  for (size_t off = 0; off < data.size(); off += slice) {
    std::this_thread::sleep_until(next);
    next += std::chrono::milliseconds(40);
    const size_t n = std::min(slice, data.size() - off);
    size_t put = 0;
    while (put < n) {
      const ssize_t w = ::send(fd, data.data() + off + put, n - put, MSG_NOSIGNAL);
      ASSERT_GT(w, 0) << "tunnel refused the stream at " << off + put;
      put += static_cast<size_t>(w);
    }
  }
  ::close(fd);
  ASSERT_TRUE(pelora::testing::wait_until([&] { return sink.done(); }, std::chrono::seconds(60)));
  ASSERT_EQ(sink.bytes().size(), data.size());
  EXPECT_EQ(std::memcmp(sink.bytes().data(), data.data(), data.size()), 0);
  // A viewer would see a frozen picture for a pause over a second.
  EXPECT_LE(sink.longest_gap_ms(), 1000);

  const std::string out = dir.file("out.ts");
  {
    std::ofstream f(out, std::ios::binary);
    f.write(reinterpret_cast<const char*>(sink.bytes().data()), static_cast<std::streamsize>(sink.bytes().size()));
  }
  std::string errors;
  EXPECT_EQ(pelora::testing::run({"ffmpeg", "-v", "error", "-i", out, "-f", "null", "-"}, &errors, true), 0);
  EXPECT_EQ(errors, "");
}

// Peers whose tunnel has no loss recovery keep working with ours, whichever
// end sends: both directions at once through an echo server.
TEST(T2uRecovery, PlainPeerInteroperatesBothWaysAtThreePercentLoss) {
  if (!pelora::testing::have_program("socat")) GTEST_SKIP() << "socat not installed";
  const uint16_t port = pelora::testing::free_port(SOCK_STREAM);
  Process echo({"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork", "EXEC:cat"});
  ASSERT_TRUE(wait_listening(port));
  for (const bool ours_listens : {true, false}) {
    SCOPED_TRACE(ours_listens ? "listening end has recovery" : "serving end has recovery");
    Relay relay(ours_listens ? 41 : 42, path(0.03));
    auto opt = TunnelPair::cloud_options();
    opt.recovery_a = ours_listens;
    opt.recovery_b = !ours_listens;
    TunnelPair t(port, opt, &relay);
    ASSERT_TRUE(t.ok());
    const auto r = echo_transfer(t.listen_port(), 1ull << 20, 9, 60000);
    EXPECT_TRUE(r.ok) << r.error << " received " << r.received << " of " << r.sent;
    EXPECT_EQ(r.received_hash, r.sent_hash);
  }
}

}  // namespace
