// Cloud module request cost on 127.0.0.1, printed:
//   - SDK_CLOUD_HttpGet of a device's version page from nginx beside the
//     curl tool's own transfer time (time_total) on the same URL in the same
//     run, and their ratio;
//   - a whole probe (version page and port list) from nginx;
//   - a DDNS lookup against the simulated cloud service.
// Usage: devsdk_cloud_bench [iterations]   (run from the build tree or with
// PELORA_SOURCE_DIR set, so the simulator is found)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/testing/test_support.h"
#include "devsdk/src/cloud/sdk_cloud.h"
#include "devsdk/src/cloud/test/cloud_peers.h"
#include "bench/testing/usage.h"

namespace {

using Clock = std::chrono::steady_clock;

template <class Fn>
double mean_us(int n, Fn fn) {
  const auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) fn();
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / n;
}

const char kVersion[] = R"({"DeviceType":"NVR","URL":"cgi/ports.json"})";
const char kPorts[] = R"({"IPAddr":["127.0.0.1"],"HTTPPort":80,"APPPort":6060,"LivePort":7070,"RTSPPort":554,
  "NATHTTPPort":8080,"NATAPPPort":16060,"NATLivePort":17070,"NATRTSPPort":10554})";
const char kDevices[] = R"({"devices":{"bench cam":{"data":{"pl":"http;sdk;rtsp;live","lp":"80;6060;554;7070",
  "np":"8080;16060;1554;17070","ip":"127.0.0.1","li":"127.0.0.1","sn":"SN-B"}}}})";

}  // namespace

int main(int argc, char** argv) {
  pelora::bench::answer_help(argc, argv, "[requests, default 200]",
                             "The cloud module's HTTP GET beside curl's own time on the same URL, a whole probe, and"
                             " a DDNS lookup against the simulated cloud service.");
  const int n = argc > 1 ? std::atoi(argv[1]) : 200;
  pelora::cloudtest::Nginx web(pelora::cloudtest::Pages{{"Version.html", kVersion}, {"cgi/ports.json", kPorts}});
  pelora::cloudtest::CloudSim sim(kDevices);
  if (!web.ok() || !sim.ok()) {
    std::fprintf(stderr, "peers did not start (nginx %d, simulator %d)\n", web.ok(), sim.ok());
    return 1;
  }
  const std::string url = web.base() + "/Version.html";
  SDK_CLOUD_GlobalInit();

  int failures = 0;
  const double sdk_us = mean_us(n, [&] {
    SDK_HTTP_RESP_S resp{};
    if (SDK_CLOUD_HttpGet(url.c_str(), nullptr, 0, 5, &resp) != 200) ++failures;
    free(resp.pcData);
  });
  // The curl tool's transfer time alone (its process start is not counted).
  const int curl_runs = n < 50 ? n : 50;
  double curl_total_s = 0;
  for (int i = 0; i < curl_runs; ++i) {
    std::string out;
    pelora::testing::run({"curl", "-s", "-o", "/dev/null", "-w", "%{time_total}", url}, &out);
    curl_total_s += std::atof(out.c_str());
  }
  const double curl_us = curl_total_s / curl_runs * 1e6;

  const double probe_us = mean_us(n, [&] {
    uint32_t protocol = 0;
    int32_t nat = 0;
    SDK_CLOUD_PORTS_S ports{};
    if (SDK_CLOUD_GetPortList("127.0.0.1", web.port(), &protocol, &nat, &ports) != 0 || ports.alLocal[2] != 6060) {
      ++failures;
    }
  });
  const double ddns_us = mean_us(n, [&] {
    SDK_CLOUD_DEV_INFO_S info{};
    if (SDK_CLOUD_GetDDNSInfo(sim.base().c_str(), "bench cam", &info) != 0) ++failures;
  });

  std::printf("version page GET   SDK_CLOUD_HttpGet %8.1f us   curl time_total %8.1f us   ratio %.2f  (%d / %d runs)\n",
              sdk_us, curl_us, sdk_us / curl_us, n, curl_runs);
  std::printf("whole probe        SDK_CLOUD_GetPortList %8.1f us  (version page + port list, %d runs)\n", probe_us, n);
  std::printf("DDNS lookup        SDK_CLOUD_GetDDNSInfo %8.1f us  (simulated service, %d runs)\n", ddns_us, n);
  std::printf("failures %d\n", failures);
  return failures == 0 ? 0 : 1;
}
