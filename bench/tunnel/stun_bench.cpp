// STUN cost against coturn on 127.0.0.1, printed side by side with coturn's
// own clients on the same server in the same run:
//   - a mapped-address query (Libcloud_StunGetMappedAddr) beside
//     turnutils_stunclient;
//   - a whole NAT-type detection (Libcloud_StunGetNatType) beside
//     turnutils_natdiscovery.
// The coturn tools are timed as whole processes (start-up included).
// Usage: stun_bench [iterations]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/testing/test_support.h"
#include "tunnel/stun/stun.h"
#include "bench/testing/usage.h"

namespace {

using Steady = std::chrono::steady_clock;

// Times all n calls as one span and divides by n, giving the mean per call in ms; for example, 20
// calls taking 50 ms in total give 2.5 ms.
template <class Fn>
double mean_ms(int n, Fn fn) {
  const auto t0 = Steady::now();
  for (int i = 0; i < n; ++i) fn();
  return std::chrono::duration<double, std::milli>(Steady::now() - t0).count() / n;
}

}  // namespace

int main(int argc, char** argv) {
  pelora::bench::answer_help(argc, argv, "[queries=20]",
                             "STUN queries and NAT-type detection against coturn, beside coturn's own clients.");
  const int n = argc > 1 ? std::atoi(argv[1]) : 20;
  pelora::testing::TempDir dir;
  const uint16_t port = pelora::testing::free_port_pair();
  const std::string ps = std::to_string(port);
  // The server listens on two loopback addresses, which NAT-type detection needs for its
  // alternate-address probes.
  pelora::testing::Process server({"turnserver", "-n", "--no-cli", "--stun-only", "-L", "127.0.0.1", "-L",
                                   "127.0.0.2", "-p", ps, "--log-file", "stdout", "--simple-log"},
                                  dir.file("turnserver.log"));
  const std::string text = "127.0.0.1:" + ps;
  char ip[16];
  int mapped_port = 0;
  // The mapped-address query is retried until it succeeds, for up to 30 s. This works as a
  // readiness check, so the server's start-up is kept out of the timings below.
  if (!pelora::testing::wait_until(
          [&] { return Libcloud_StunGetMappedAddr("", 0, text.c_str(), 0, ip, &mapped_port) == 0; },
          std::chrono::seconds(30))) {
    std::fprintf(stderr, "turnserver did not answer\n");
    return 1;
  }
  int failures = 0;
  const double ours_map = mean_ms(n, [&] {
    if (Libcloud_StunGetMappedAddr("", 0, text.c_str(), 0, ip, &mapped_port) != 0) ++failures;
  });
  // The exit status of turnutils_stunclient is ignored, so failed runs still count toward its
  // mean.
  const double theirs_map = mean_ms(n, [&] { pelora::testing::run({"turnutils_stunclient", "-p", ps, "127.0.0.1"}); });
  // A whole NAT detection costs far more, so it runs at most 5 times: n = 20 gives 5 runs, and n =
  // 3 gives 3.
  const int m = n < 5 ? n : 5;
  const double ours_nat = mean_ms(m, [&] {
    // Any result other than 2 counts as a failure, added to the same counter as the mapped-address
    // queries.
    if (Libcloud_StunGetNatType(text.c_str()) != 2) ++failures;
  });
  const double theirs_nat =
      mean_ms(m, [&] { pelora::testing::run({"turnutils_natdiscovery", "-m", "-p", ps, "127.0.0.1"}); });
  std::printf("mapped address: ours %.2f ms, turnutils_stunclient %.2f ms, ratio %.2f\n", ours_map, theirs_map,
              ours_map / theirs_map);
  std::printf("NAT type:       ours %.1f ms, turnutils_natdiscovery -m %.1f ms, ratio %.2f\n", ours_nat, theirs_nat,
              ours_nat / theirs_nat);
  std::printf("failures: %d\n", failures);
  // Only failures of our own calls make the exit status 1. Failures of the coturn tools do not.
  return failures == 0 ? 0 : 1;
}
