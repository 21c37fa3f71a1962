// VMP login and keep-alive cost against pelora-vmp-sim on 127.0.0.1.
//   BM_Login: one login (password-transform query, login exchange) and its
//     logout, per iteration: logins per second.
//   BM_KeepAliveCycle/100: one keep-alive cycle of 100 logged-in devices
//     spread over four simulator processes, on a driven clock: wall time from
//     the cycle's start until every user's keep-alive is answered, the CPU
//     the SDK's process spent on it, and the process's threads.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/testing/test_support.h"
#include "devsdk/src/sdk_context.h"
#include "devsdk/src/sdk_lists.h"
#include "devsdk/src/vmp_link/VMP_IF.h"
#include "devsdk/src/vmp_link/sdk_msg_send.h"

namespace {

using namespace std::chrono_literals;

struct SimProc {
  pelora::testing::TempDir dir;
  std::unique_ptr<pelora::testing::Process> proc;
  uint16_t port = 0;
  SimProc() {
    const char* bin = std::getenv("PELORA_BINARY_DIR");
    const std::string path = bin != nullptr ? std::string(bin) + "/tools/vmp_sim/pelora-vmp-sim" : PELORA_VMP_SIM;
    proc = std::make_unique<pelora::testing::Process>(
        std::vector<std::string>{path, "--port", "0", "--control-port", "0", "--no-media"}, dir.file("out.log"));
    pelora::testing::wait_until(
        [&] { return pelora::testing::read_file(dir.file("out.log")).find("listening on") != std::string::npos; },
        10s);
    const std::string out = pelora::testing::read_file(dir.file("out.log"));
    unsigned p = 0;
    const auto at = out.find("listening on 127.0.0.1:");
    if (at != std::string::npos) std::sscanf(out.c_str() + at, "listening on 127.0.0.1:%u", &p);
    port = static_cast<uint16_t>(p);
  }
};

void start_sdk() {
  SDK_AllocContext();
  SDK_InitCommon();
  SDK_StartMsgRecv();
}

void stop_sdk() {
  SDK_StopKeepAlive();
  SDK_StopMsgRecv();
  SDK_DestroyContext();
}

void forget_user(int32_t id) {
  UserCB* u = nullptr;
  if (SDK_FindUserCBEx(id, 1, &u) != 0) return;
  SDK_DelUserCB(u);
  SDK_ReleaseUserCB(u);
}

int process_threads() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  return -1;
}

double cpu_ms() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

void BM_Login(benchmark::State& state) {
  SimProc sim;
  start_sdk();
  tagSYRVEXDeviceInfo info{};
  for (auto _ : state) {
    const int32_t id = SDK_VMPLoginDevice("127.0.0.1", sim.port, "admin", "admin", &info);
    if (id < 0) {
      state.SkipWithError("login failed");
      break;
    }
    SDK_VMPLogoutDevice(id);
    forget_user(id);
  }
  state.SetItemsProcessed(state.iterations());
  stop_sdk();
}
BENCHMARK(BM_Login)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_KeepAliveCycle(benchmark::State& state) {
  const int devices = static_cast<int>(state.range(0));
  pelora::ManualClock clk;
  pelora::ScopedClock scoped(clk);
  std::vector<std::unique_ptr<SimProc>> sims;
  for (int i = 0; i < 4; i++) sims.push_back(std::make_unique<SimProc>());
  const int threads_before = process_threads();
  start_sdk();
  tagSYRVEXDeviceInfo info{};
  for (int i = 0; i < devices; i++) {
    if (SDK_VMPLoginDevice("127.0.0.1", sims[i % sims.size()]->port, "admin", "admin", &info) < 0) {
      state.SkipWithError("login failed");
      stop_sdk();
      return;
    }
  }
  SDK_StartKeepAlive();  // its first cycle runs at once
  pelora::testing::wait_until([&] { return SDK_KeepAliveRuns() >= static_cast<uint64_t>(devices); }, 30s);
  const int threads_during = process_threads();
  double cpu_total = 0;
  for (auto _ : state) {
    const uint64_t target = SDK_KeepAliveRuns() + static_cast<uint64_t>(devices);
    const double cpu0 = cpu_ms();
    const auto t0 = std::chrono::steady_clock::now();
    clk.advance(SDK_KEEPALIVE_PERIOD_MS);
    while (SDK_KeepAliveRuns() < target) std::this_thread::sleep_for(100us);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    cpu_total += cpu_ms() - cpu0;
  }
  state.counters["cpu_ms_per_cycle"] = cpu_total / static_cast<double>(state.iterations());
  state.counters["sdk_threads"] = threads_during - threads_before;
  state.counters["process_threads"] = threads_during;
  stop_sdk();
}
BENCHMARK(BM_KeepAliveCycle)->Arg(100)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
