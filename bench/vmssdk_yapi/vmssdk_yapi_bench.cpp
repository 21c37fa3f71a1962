// YAPI cost on 127.0.0.1 against the simulated VMS, printed:
//   - one authorised GET through the SDK's HTTP client beside the curl
//     tool's own transfer time (time_total) with the same header and URL in
//     the same run, and their ratio;
//   - one keep-alive cycle of the keep-alive thread over 200 sessions.
// Usage: vmssdk_yapi_bench [iterations] [sessions]   (run from the build tree
// or with PELORA_SOURCE_DIR set, so the simulator is found)
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/testing/test_support.h"
#include "vmssdk/sdk/src/sdk_manager.h"
#include "vmssdk/sdk/yapi/testing/vms_sim.h"
#include "vmssdk/sdk/yapi/yapi_http.h"
#include "bench/testing/usage.h"

using namespace ns_NetSDK;

namespace {

using Steady = std::chrono::steady_clock;

double ms_since(Steady::time_point t0) {
  return std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  pelora::bench::answer_help(argc, argv, "[iterations=200] [sessions=200]",
                             "One authorised GET through the SDK's HTTP client beside curl's own time, and one keep-"
                             "alive cycle over 200 sessions.");
  const int n = argc > 1 ? std::atoi(argv[1]) : 200;
  const int sessions = argc > 2 ? std::atoi(argv[2]) : 200;
  testing::VmsSim sim;
  if (!sim.ready()) {
    std::fprintf(stderr, "simulated VMS did not start\n");
    return 1;
  }
  curl_global_init(CURL_GLOBAL_ALL);
  sim.Configure(R"({"data":{"Manage/Device/Devices?Type=0":{"Devices":[{"ID":1,"Name":"bench"}]}}})");

  auto* first = new CNetYAPI();
  tagSURVMSSELogInfo se{};
  if (first->Login("127.0.0.1", sim.port(), "admin", "admin", &se) != 0) {
    std::fprintf(stderr, "login failed\n");
    return 1;
  }
  const std::string header = first->Context(CNetYAPI::kManage).texts[6];
  const std::string url = sim.base() + "/YAPI/V1.0/Manage/Device/Devices?Type=0";

  int failures = 0;
  auto t0 = Steady::now();
  for (int i = 0; i < n; ++i) {
    std::string reply;
    if (HttpGet(url, header, reply) != 0 || reply.find("bench") == std::string::npos) ++failures;
  }
  const double sdk_ms = ms_since(t0) / n;
  const int curl_runs = n < 50 ? n : 50;
  double curl_s = 0;
  for (int i = 0; i < curl_runs; ++i) {
    std::string out;
    pelora::testing::run({"curl", "-s", "-o", "/dev/null", "-w", "%{time_total}", "-H",
                          "Content-Type: application/json", "-H", header, url},
                         &out);
    curl_s += std::atof(out.c_str());
  }
  const double curl_ms = curl_s * 1000 / curl_runs;
  std::printf("authorised YAPI GET: SDK %.3f ms (%d runs, %d failed), curl time_total %.3f ms (%d runs), "
              "ratio SDK/curl %.2f\n",
              sdk_ms, n, failures, curl_ms, curl_runs, curl_ms > 0 ? sdk_ms / curl_ms : 0.0);

  // Keep-alive: the thread's cycle over many sessions, its clock stepped.
  pelora::ManualClock clock;
  pelora::ScopedClock scoped(clock);
  CSDKManager manager;
  std::vector<CNetYAPI*> all;
  for (int i = 0; i < sessions; ++i) {
    auto* s = new CNetYAPI();
    if (s->Login("127.0.0.1", sim.port(), "admin", "admin", &se) != 0) {
      std::fprintf(stderr, "login %d failed\n", i);
      s->Release();
      continue;
    }
    manager.AddSession(s);
    manager.keepalive_thread.AddDevice(s);
  }
  manager.keepalive_thread.Start();
  t0 = Steady::now();
  clock.advance(CKeepAliveYAPI::kCycleMs);
  pelora::testing::wait_until([&] { return manager.keepalive_thread.Cycles() == 1; }, std::chrono::seconds(120));
  const double cycle_ms = ms_since(t0);
  std::printf("keep-alive cycle over %zu sessions: %.1f ms (%.3f ms per session)\n",
              manager.keepalive_thread.DeviceCount(), cycle_ms, cycle_ms / manager.keepalive_thread.DeviceCount());
  manager.keepalive_thread.Kill();
  first->Release();
  return 0;
}
