// ONVIF cost against the simulated camera (in this process, 127.0.0.1).
//   BM_StreamUri: MW_SDK_ONVIF_GetStreamUri for stream index 2, that is a
//     GetProfiles and a GetStreamUri round trip, each with a fresh gSOAP
//     context and UsernameToken: round-trip pairs per second, and
//     setup_share, the part of that time spent setting the two contexts up
//     (context, namespace table, token with digest) and tearing them down.
//   BM_ContextSetup: that set-up and tear-down alone.
// No real camera is at hand to compare with.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>

#include "devsdk/src/soap/mw_sdk_context.h"
#include "devsdk/src/soap/mw_sdk_soap.h"
#include "tools/camera_sim/camera_sim.h"

namespace {

struct Camera {
  pelora::camsim::Simulator sim{[] {
    pelora::camsim::Config c;
    c.password = "bench";
    return c;
  }()};
  SDK_SOAP_USER_S block{};
  UserCB user{};
  Camera() {
    std::string error;
    sim.start(error);
    user.pstSoap = &block;
    auto* l = MW_SDK_LoginInfo(&user);
    std::strcpy(l->szUserName, "admin");
    std::strcpy(l->szPassword, "bench");
    std::strcpy(l->szServerIP, "127.0.0.1");
    l->usServerPort = sim.port();
    user.usMediaPort = 10554;
  }
};

double setup_seconds(UserCB* user, int n) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    devsdk_soap::SoapCall call;
    MW_SDK_ONVIF_SetUserInfo(call.get(), MW_SDK_LoginInfo(user));
    benchmark::DoNotOptimize(call.endpoint("127.0.0.1", 81));
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_StreamUri(benchmark::State& state) {
  Camera cam;
  char uri[MW_SDK_URI_LEN];
  int64_t failures = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (MW_SDK_ONVIF_GetStreamUri(&cam.user, 2, 0, uri) != 0) ++failures;
  }
  const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const auto n = static_cast<int>(state.iterations());
  const double setup = setup_seconds(&cam.user, 2 * n);
  state.SetItemsProcessed(state.iterations());
  state.counters["setup_share"] = total > 0 ? setup / total : 0;
  state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_StreamUri)->UseRealTime()->MinTime(2.0);

void BM_ContextSetup(benchmark::State& state) {
  Camera cam;
  for (auto _ : state) setup_seconds(&cam.user, 1);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ContextSetup)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
