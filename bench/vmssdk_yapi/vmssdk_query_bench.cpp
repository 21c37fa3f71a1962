// A VMS device list of many entries through the SURVMS_ interface against the
// simulated VMS, printed: the fetch and decode (SURVMS_FindDevInfoList), the
// hand-out (SURVMS_FindNextDevInfo until the end), the resident memory the
// list adds, and the curl tool's time_total for the same authorised GET in
// the same run, with the ratio.
// Usage: vmssdk_query_bench [devices] [runs]   (from the build tree, or with
// PELORA_SOURCE_DIR set, so the simulator is found)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "common/port_range.h"
#include "common/testing/test_support.h"
#include "vmssdk/include/survms_sdk.h"
#include "vmssdk/sdk/src/sdk_manager.h"
#include "vmssdk/sdk/yapi/testing/vms_sim.h"
#include "bench/testing/usage.h"

using namespace ns_NetSDK;

namespace {

using Steady = std::chrono::steady_clock;

double ms_since(Steady::time_point t0) {
  return std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
}

long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  pelora::bench::answer_help(argc, argv, "[devices=5000] [runs=10]",
                             "A VMS device list of many entries through the SURVMS_ interface against the simulated "
                             "VMS, beside curl's time for the same GET.");
  const int devices = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 10;
  testing::VmsSim sim;
  if (!sim.ready()) {
    std::fprintf(stderr, "simulated VMS did not start\n");
    return 1;
  }
  std::string list = "[";
  for (int i = 0; i < devices; ++i) {
    char e[400];
    std::snprintf(e, sizeof e,
                  R"(%s{"ID": %d, "OrgID": %d, "Type": 1, "SubType": %d, "Name": "Camera %05d", "IP": "192.0.2.%d",)"
                  R"( "Port": "%d", "UserName": "admin", "PassWd": "pw%d", "Model": "IPC-%d", "Status": 1, "AudioResID": 0})",
                  i ? "," : "", i, i % 50, i % 6, i, i % 250 + 1, 8000 + i % 1000, i, i % 7);
    list += e;
  }
  list += "]";
  sim.Configure(R"({"inventory": {"devices": )" + list + "}}");

  pelora::set_port_range("vmssdk.event", {pelora::testing::free_port(SOCK_STREAM), 50});
  SURVMS_Init();
  const SURVMS_UserHandle user = testing::LoginTo(sim, "admin");
  if (!user) {
    std::fprintf(stderr, "login failed: %d\n", SURVMS_GetLastError());
    return 1;
  }

  double fetch_ms = 0, hand_ms = 0;
  long added_kib = 0;
  int handed = 0;
  for (int r = 0; r < runs; ++r) {
    const long rss0 = rss_kib();
    auto t0 = Steady::now();
    const SURVMS_FindHandle find = SURVMS_FindDevInfoList(user, 0);
    fetch_ms += ms_since(t0);
    if (!find) {
      std::fprintf(stderr, "device list failed: %d\n", SURVMS_GetLastError());
      return 1;
    }
    added_kib += rss_kib() - rss0;
    t0 = Steady::now();
    tagSURVMSDevBasicInfo d;
    handed = 0;
    while (SURVMS_FindNextDevInfo(find, &d)) ++handed;
    hand_ms += ms_since(t0);
    SURVMS_FindCloseDevInfo(find);
  }
  fetch_ms /= runs;
  hand_ms /= runs;

  // The same GET with the session's own Authorization line.
  CNetYAPI* s = CSDKManager::Instance()->GetSession(user);
  const std::string header = s->Context(CNetYAPI::kManage).texts[6];
  CSDKManager::Instance()->ReleaseSession(s);
  const std::string url = sim.base() + "/YAPI/V1.0/Manage/Device/Devices?Type=0";
  double curl_s = 0;
  for (int r = 0; r < runs; ++r) {
    std::string out;
    pelora::testing::run({"curl", "-s", "-o", "/dev/null", "-w", "%{time_total}", "-H",
                          "Content-Type: application/json", "-H", header, url},
                         &out);
    curl_s += std::atof(out.c_str());
  }
  const double curl_ms = curl_s * 1000 / runs;
  std::printf("device list of %d entries (%d runs): fetch+decode %.2f ms, hand-out of %d records %.2f ms "
              "(%.3f us each), memory added by a list %.0f KiB (%.0f bytes per entry); curl time_total %.2f ms; "
              "ratio SDK fetch+decode / curl %.2f\n",
              devices, runs, fetch_ms, handed, hand_ms, 1000 * hand_ms / (handed ? handed : 1),
              static_cast<double>(added_kib) / runs, 1024.0 * added_kib / runs / devices, curl_ms,
              curl_ms > 0 ? fetch_ms / curl_ms : 0.0);
  SURVMS_Logout(user);
  return 0;
}
