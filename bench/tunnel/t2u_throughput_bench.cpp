// One TCP stream through the t2u tunnel over a loopback path that delays
// (40 ms each way, a few ms of jitter) and loses datagrams (0-5 %, both
// directions, seeded), with the default and the cloud-session options:
//   - bulk throughput (Mbit/s),
//   - the longest pause in delivery of a 4 Mbit/s stream written at its rate,
// for tunnels with loss recovery, without it (the plain protocol on both
// ends), and one end of each; plain TCP over loopback is the ceiling.
//
//   t2u_throughput_bench [seconds per measurement, default 3]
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
#include "bench/testing/usage.h"

namespace {

using namespace pelora::t2u::testkit;
using Clock = std::chrono::steady_clock;

// Writes to port as fast as it is taken for `seconds`; returns Mbit/s that
// reached the sink (after a short warm-up).
double bulk(uint16_t port, TcpSink& sink, double seconds) {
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
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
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

// Writes 4 Mbit/s in 40 ms slices for `seconds`; returns the longest pause
// between two deliveries (ms), or -1 when not everything arrived.
int64_t paced_gap(uint16_t port, TcpSink& sink, double seconds) {
  const int fd = connect_tcp(port, 200);
  if (fd < 0) return -1;
  std::vector<uint8_t> slice(20000);
  fill_stream(2, 0, slice.data(), slice.size());
  const int slices = static_cast<int>(seconds * 25);
  auto next = Clock::now();
  for (int i = 0; i < slices; ++i) {
    std::this_thread::sleep_until(next);
    next += std::chrono::milliseconds(40);
    size_t put = 0;
    while (put < slice.size()) {
      const ssize_t w = ::send(fd, slice.data() + put, slice.size() - put, MSG_NOSIGNAL);
      if (w <= 0) break;
      put += static_cast<size_t>(w);
    }
  }
  const uint64_t want = slice.size() * static_cast<uint64_t>(slices);
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (sink.live_bytes() < want && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const int64_t gap = sink.live_bytes() >= want ? sink.longest_gap_ms() : -1;
  ::close(fd);
  return gap;
}

struct Mode {
  const char* name;
  bool a, b;  // recovery of the listening and the serving end
};

}  // namespace

int main(int argc, char** argv) {
  pelora::bench::answer_help(argc, argv, "[seconds=3]",
                             "One TCP stream through the t2u tunnel over a delaying, lossy loopback path: throughput"
                             " and the longest pause, with and without loss recovery.");
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  TunnelPair::Options defaults;
  const struct {
    const char* name;
    TunnelPair::Options opt;
  } sets[] = {{"defaults", defaults}, {"cloud session", TunnelPair::cloud_options()}};
  const Mode modes[] = {{"recovery", true, true}, {"plain", false, false}, {"mixed", true, false}};
  const double losses[] = {0.0, 0.01, 0.03, 0.05};

  double tcp = 0;
  {
    TcpSink sink;
    tcp = bulk(sink.port(), sink, seconds);
  }
  std::printf("path: 40 ms each way + 0-4 ms jitter, loss in both directions; %.1f s per measurement\n", seconds);
  std::printf("plain TCP over loopback (no delay, no loss): %.1f Mbit/s\n\n", tcp);
  std::printf("%-14s %5s %-9s %10s %16s\n", "options", "loss", "ends", "Mbit/s", "4 Mbit/s gap ms");
  for (const auto& set : sets) {
    for (double loss : losses) {
      for (const auto& mode : modes) {
        auto opt = set.opt;
        opt.recovery_a = mode.a;
        opt.recovery_b = mode.b;
        Impairment imp;
        imp.loss = loss;
        imp.delay_ms = 40;
        imp.jitter_ms = 4;
        double mbit = -1;
        int64_t gap = -1;
        {
          TcpSink sink;
          Relay relay(4242, imp);
          TunnelPair t(sink.port(), opt, &relay, "bench");
          if (t.ok()) mbit = bulk(t.listen_port(), sink, seconds);
        }
        {
          TcpSink sink;
          Relay relay(4343, imp);
          TunnelPair t(sink.port(), opt, &relay, "bench");
          if (t.ok()) gap = paced_gap(t.listen_port(), sink, seconds);
        }
        std::printf("%-14s %4.0f%% %-9s %10.2f %16s\n", set.name, loss * 100, mode.name, mbit,
                    gap < 0 ? "incomplete" : std::to_string(gap).c_str());
        std::fflush(stdout);
      }
    }
  }
  // Without delay the recovery must cost nothing where nothing is lost.
  for (const auto& mode : modes) {
    if (!mode.a && mode.b) continue;
    TcpSink sink;
    Relay relay(4444, {});
    auto opt = TunnelPair::cloud_options();
    opt.recovery_a = mode.a;
    opt.recovery_b = mode.b;
    TunnelPair t(sink.port(), opt, &relay, "bench");
    const double mbit = t.ok() ? bulk(t.listen_port(), sink, seconds) : -1.0;
    std::printf("cloud session, no delay, no loss, %-9s %10.2f Mbit/s (%.3fx TCP)\n", mode.name, mbit,
                tcp > 0 ? mbit / tcp : 0.0);
  }
  return 0;
}
