// Throughput of one TCP stream through the t2u tunnel over loopback, with
// 0%, 1% and 5% datagram loss (both directions, seeded relay), side by side
// with plain TCP over loopback measured in the same run.
//
//   t2u_throughput_bench [seconds per row, default 3]
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tunnel/t2u/t2u.h"
#include "tunnel/t2u/t2u_testkit.h"

namespace {

using namespace pelora::t2u::testkit;
using Clock = std::chrono::steady_clock;

// Writes to port as fast as it is taken for `seconds`; returns Mbit/s that
// reached the sink (after a short warm-up).
double measure(uint16_t port, TcpSink& sink, double seconds) {
  const int fd = connect_tcp(port, 200);
  if (fd < 0) return -1;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    std::vector<uint8_t> chunk(65536);
    fill_stream(1, 0, chunk.data(), chunk.size());
    while (!stop) {
      if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const uint64_t b0 = sink.live_bytes();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const uint64_t b1 = sink.live_bytes();
  const double dt = std::chrono::duration<double>(Clock::now() - t0).count();
  stop = true;
  writer.join();
  ::close(fd);
  return static_cast<double>(b1 - b0) * 8.0 / dt / 1e6;
}

struct OptionSet {
  const char* name;
  TunnelPair::Options opt;
};

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  const OptionSet sets[] = {
      {"defaults", {500, 3, 16, 900}},
      {"cloud session", {2500, 16, 64, 900}},
  };
  const double losses[] = {0.0, 0.01, 0.02, 0.03, 0.05};

  double plain = 0;
  {
    TcpSink sink;
    plain = measure(sink.port(), sink, seconds);
  }
  std::printf("one TCP stream over loopback, %.1f s per row; loss applies to datagrams in both directions\n", seconds);
  std::printf("plain TCP: %.1f Mbit/s\n\n", plain);
  std::printf("%-14s %-44s %6s %12s %9s\n", "options", "window options", "loss", "Mbit/s", "vs TCP");
  for (const auto& set : sets) {
    char opts[96];
    std::snprintf(opts, sizeof opts, "time-out %llu ms, attempts %llu, window %llu",
                  static_cast<unsigned long long>(set.opt.timeout_ms), static_cast<unsigned long long>(set.opt.attempts),
                  static_cast<unsigned long long>(set.opt.window));
    double holds8 = -1, holds4 = -1;
    for (double loss : losses) {
      TcpSink sink;
      Relay relay(4242, {loss, 0, 0});
      TunnelPair t(sink.port(), set.opt, &relay, "bench");
      if (!t.ok()) {
        std::fprintf(stderr, "tunnel set-up failed\n");
        return 1;
      }
      const double mbit = measure(t.listen_port(), sink, seconds);
      std::printf("%-14s %-44s %5.0f%% %12.2f %8.4fx\n", set.name, opts, loss * 100, mbit, plain > 0 ? mbit / plain : 0);
      std::fflush(stdout);
      if (mbit >= 8.0) holds8 = loss;
      if (mbit >= 4.0) holds4 = loss;
    }
    auto say = [&](double mbit, double at) {
      if (at < 0) {
        std::printf("  -> %s: below %.0f Mbit/s already at 0%% loss\n", set.name, mbit);
      } else {
        std::printf("  -> %s: %.0f Mbit/s held up to %.0f%% loss (highest measured loss that kept it)\n", set.name, mbit,
                    at * 100);
      }
    };
    say(8.0, holds8);
    say(4.0, holds4);
  }
  return 0;
}
