// The app's start: from exec to its window shown (the first screen is drawn
// on the loop's next turn), on Qt's offscreen platform. Cold is a first
// launch in a fresh folder; warm is a later run on the same folder. With
// 200 stored devices that answer (the simulated recorder behind its web
// pages, refusing the unknown password) or stay silent (a port that accepts
// and never answers); their logins run in the background and are not
// awaited. Beside it: an empty Qt window of the same size.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/foundation/database/zt_database.h"
#include "app/foundation/database/zt_local_device_info.h"
#include "common/testing/test_support.h"
#include "devsdk/src/api/test/api_peers.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Starts `program` with its folders under `home`; the time until it printed
// "window open", in seconds (negative when it never did).
double timeToWindow(const std::string& program, const std::string& home) {
  ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
  const std::string log = home + "/out.log";
  std::error_code ec;
  fs::remove(log, ec);
  const auto start = std::chrono::steady_clock::now();
  pelora::testing::Process p({program, "--seconds", "30"}, log);
  double seconds = -1;
  while (std::chrono::steady_clock::now() - start < 30s) {
    if (pelora::testing::read_file(log).find("window open") != std::string::npos) {
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(200us);
  }
  p.terminate();
  p.wait(20s);
  return seconds;
}

// The app's database below `home` (made by a first run).
std::string databaseIn(const std::string& home) {
  for (const auto& e : fs::recursive_directory_iterator(home))
    if (e.path().filename() == "pelora.db") return e.path().string();
  return {};
}

enum Devices { kNone, kAnswering, kSilent };

void storeDevices(const std::string& home, Devices kind, uint16_t answering, uint16_t silent) {
  if (kind == kNone) return;
  pelora::app::ZTDatabase db(databaseIn(home));
  pelora::app::ZTLocalDeviceInfoDao dao(db);
  for (int i = 0; i < 200; ++i) {
    pelora::app::ZTLocalDeviceInfoBean b;
    b.ip = "127.0.0.1";
    b.port = kind == kAnswering ? answering : silent;
    b.deviceName = "device " + std::to_string(i);
    b.deviceUserName = "bench";
    b.DVRType = 1;
    dao.insertLocalDeviceInfo(b);
  }
}

void BM_Start(benchmark::State& state) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("PELORA_SECRETS_KEYRING", "0", 1);
  const bool app = state.range(0) != 0;
  const bool warm = state.range(1) != 0;
  const auto kind = static_cast<Devices>(state.range(2));
  pelora::apitest::Recorder recorder({"--no-media"});
  pelora::cloudtest::SilentListener silent;
  if (!recorder.ok() || !silent.ok()) {
    state.SkipWithError("no simulated recorder");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    pelora::testing::TempDir home;
    if (app && (warm || kind != kNone)) {
      timeToWindow(PELORA_APP, home.path());  // the first launch makes the folders
      storeDevices(home.path(), kind, recorder.http_port(), silent.port());
    }
    if (warm) timeToWindow(app ? PELORA_APP : PELORA_EMPTY_WINDOW, home.path());  // caches filled
    state.ResumeTiming();
    const double s = timeToWindow(app ? PELORA_APP : PELORA_EMPTY_WINDOW, home.path());
    if (s < 0) {
      state.SkipWithError("no window within 30 s");
      return;
    }
    state.SetIterationTime(s);
  }
}

// (app, warm, devices)
BENCHMARK(BM_Start)
    ->ArgNames({"app", "warm", "devices"})
    ->Args({0, 0, kNone})
    ->Args({0, 1, kNone})
    ->Args({1, 0, kNone})
    ->Args({1, 1, kNone})
    ->Args({1, 1, kAnswering})
    ->Args({1, 1, kSilent})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
