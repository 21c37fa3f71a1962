// LAN search figures on a LAN of network namespaces (root; see
// vmssdk/discovery/testing/sim_lan.h), printed:
//  1. one broadcast search against N simulated responders (50 by default):
//     devices found and the time from the probe to the last answer, beside
//     onvif-util -a (an independent WS-Discovery client) on the same
//     responders in the same run;
//  2. a unicast probe of the whole /24: time to send and datagrams sent, and
//     the answers it drew.
//
// Usage: vmssdk_discovery_bench [responders]
#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "common/testing/test_support.h"
#include "vmssdk/discovery/discovery.h"
#include "vmssdk/discovery/testing/sim_lan.h"
#include "vmssdk/include/discovery.h"
#include "bench/testing/usage.h"

using Clock = std::chrono::steady_clock;

namespace {

std::mutex g_mu;
std::set<std::string> g_ips;
std::atomic<int> g_answers{0};
std::atomic<int64_t> g_last_ns{0};

int64_t now_ns() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

void on_device(const DISCOVERY_DEVICE_INFO* d, uintptr_t) {
  std::lock_guard<std::mutex> lk(g_mu);
  g_ips.insert(d->szIP);
  ++g_answers;
  g_last_ns = now_ns();
}

void wait_quiet(int expected, double limit_s) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(limit_s);
  while (g_answers.load() < expected && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Whatever still comes in shortly after.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

}  // namespace

int main(int argc, char** argv) {
  pelora::bench::answer_help(argc, argv, "[responders=50]   (as root)",
                             "One broadcast search on a LAN of network namespaces against N simulated responders, "
                             "beside onvif-util -a.");
  const int n = argc > 1 ? std::atoi(argv[1]) : 50;
  std::string why;
  if (!pelora::vmstest::SimLan::Available(&why)) {
    std::printf("skipped: %s\n", why.c_str());
    return 0;
  }
  pelora::vmstest::SimLan lan;
  if (!lan.ok()) return 1;
  const auto t_setup = Clock::now();
  for (int i = 0; i < n; ++i) {
    const std::string dev = R"([{"xaddrs":"http://{ip}/onvif/device_service","scopes":"onvif://www.onvif.org/name/Sim)" +
                            std::to_string(i) + R"( onvif://www.onvif.org/hardware/HW"}])";
    if (!lan.AddResponder(i, dev)) {
      std::printf("responder %d did not start\n", i);
      return 1;
    }
  }
  std::printf("LAN of %d responders ready in %.1f s\n", n, std::chrono::duration<double>(Clock::now() - t_setup).count());

  // 1. Broadcast search.
  Discovery_Start();
  Discovery_SetCallBack(&on_device, 0);
  const int64_t t0 = now_ns();
  Discovery_Probe(0, 0);
  wait_quiet(2 * n, 5);
  {
    std::lock_guard<std::mutex> lk(g_mu);
    std::printf("search:     %zu devices found (%d answers to Probe and ZentrovProbe), last answer %.1f ms after the probe\n",
                g_ips.size(), g_answers.load(), (g_last_ns - t0) / 1e6);
  }
  Discovery_Stop();
  if (pelora::testing::have_program("onvif-util")) {
    std::string out;
    const auto t1 = Clock::now();
    pelora::testing::run({"timeout", "60", "onvif-util", "-a"}, &out, true);
    const double s = std::chrono::duration<double>(Clock::now() - t1).count();
    int found = 0;
    for (size_t p = 0; (p = out.find("169.254.77.", p)) != std::string::npos; ++p) ++found;
    std::printf("onvif-util: %d devices found, run took %.1f ms (its own fixed receive wait included)\n", found, s * 1000);
  }

  // 2. Unicast probe of the /24.
  g_answers = 0;
  {
    std::lock_guard<std::mutex> lk(g_mu);
    g_ips.clear();
  }
  Discovery_Start();
  Discovery_SetCallBack(&on_device, 0);
  ns_NetSDK::CDiscovery* search = ns_NetSDK::CurrentDiscovery();
  const uint64_t sent0 = search->Sent();
  const uint32_t first = ntohl(inet_addr("169.254.77.1")), last = ntohl(inet_addr("169.254.77.254"));
  const int64_t t2 = now_ns();
  Discovery_Probe(first, last);
  const int64_t t3 = now_ns();
  wait_quiet(n, 5);
  std::printf("unicast /24: %llu datagrams sent in %.1f ms; %d answers, last %.1f ms after the first probe\n",
              static_cast<unsigned long long>(search->Sent() - sent0), (t3 - t2) / 1e6, g_answers.load(),
              (g_last_ns - t2) / 1e6);
  Discovery_Stop();
  return 0;
}
