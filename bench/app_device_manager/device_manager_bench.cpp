// 64 simulated recorders (one process each, reached at their service port)
// logged in by the device manager, one task per device on the global queue,
// beside the same logins made one after another through ZTSDK on one
// thread. Then the 30 s timer's round (updateLoginAllDevice) with every
// device on line, and with half of them silent and off line, each timed
// until the round's last task has ended. Prints its figures.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/foundation/database/zt_alarm_event.h"
#include "app/foundation/database/zt_database.h"
#include "app/foundation/database/zt_local_device_info.h"
#include "app/foundation/manager/zt_device_info_manager.h"
#include "app/foundation/sdk/zt_sdk.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "common/port_range.h"
#include "devsdk/src/api/sdk_api.h"
#include "common/testing/sim_child.h"
#include "common/testing/test_support.h"
#include "platform/runtime/log/log.h"
#include "platform/runtime/notify/notification_center.h"
#include "platform/runtime/paths/paths.h"
#include "bench/testing/usage.h"

namespace {

using namespace pelora::app;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Each simulated recorder is its own child process with four channels.
constexpr int kDevices = 64;

// Reads the Threads: line of /proc/self/status; the offset 8 skips the label and atoi skips the
// spaces after it. Returns 0 if no such line is found.
int threadsNow() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  return 0;
}

// Samples the process's thread count until stopped; keeps the peak.
struct ThreadPeak {
  std::atomic<bool> stop{false};
  std::atomic<int> peak{0};
  // The sampler starts as soon as a ThreadPeak is constructed, and its own thread counts toward
  // the peak. finish() must be called before destruction, since destroying a joinable std::thread
  // terminates the program.
  std::thread t{[this] {
    while (!stop) {
      // Only the sampler writes peak, so the separate load and store lose nothing.
      peak = std::max(peak.load(), threadsNow());
      std::this_thread::sleep_for(2ms);
    }
  }};
  int finish() {
    stop = true;
    t.join();
    return peak;
  }
};

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

}  // namespace

int main(int argc, char** argv) {
  pelora::bench::answer_help(argc, argv, "(no options)",
                             "64 simulated recorders logged in by the device manager beside one-by-one logins, then "
                             "the 30 s round with every device on line and with half of them silent.");
  ::setenv("PELORA_SECRETS_KEYRING", "0", 1);
  pelora::testing::TempDir root;
  pelora::platform::set_paths_root(root.path());
  // Only errors are logged, so the logins don't flood the printed figures.
  pelora::platform::log::set_level(pelora::platform::log::Level::error);
  // The live port range is set before ZTSDK::init.
  pelora::set_port_range("devsdk.live", {pelora::testing::free_port_pair(), 64});
  if (ZTSDK::init() != 0) {
    std::fprintf(stderr, "device SDK init failed\n");
    return 1;
  }

  std::vector<std::unique_ptr<pelora::testing::SimChild>> sims;
  for (int i = 0; i < kDevices; ++i) {
    auto sim = std::make_unique<pelora::testing::SimChild>();
    // Port 0 lets each simulator pick its own ports; the service port is read back below as
    // sim->port.
    if (!sim->start({PELORA_VMP_SIM, "--port", "0", "--control-port", "0", "--channels", "4"})) {
      std::fprintf(stderr, "simulator %d did not start\n", i);
      return 1;
    }
    sims.push_back(std::move(sim));
  }

  ZTDatabase db(root.file("db/bench.db"));
  ZTLocalDeviceInfoDao localDao(db);
  ZTAlarmEventDao alarmDao(db);
  ZTChannelInfoManger channels;
  ZTInVmsDeviceInfoManager vmsDevices;
  ZTInVmsOrganizationInfoBeanManager vmsOrganizations;
  ZTInVmsChannelInfoManager vmsChannels;
  const ZTDeviceInfoManager::Stores stores{localDao, alarmDao, ZTAppStorage::sharedInstance(), channels,
                                           vmsDevices, vmsOrganizations, vmsChannels};
  // One stored device per simulator, on loopback at that simulator's port.
  for (const auto& sim : sims) {
    ZTLocalDeviceInfoBean b;
    b.ip = "127.0.0.1";
    b.port = sim->port;
    b.deviceUserName = "admin";
    b.password = "admin";
    localDao.insertLocalDeviceInfo(b);
  }

  // One after another on one thread, through the bridge alone.
  {
    std::vector<ZTDeviceInfoRef> devices;
    for (const auto& b : localDao.allLocalDeviceInfoList()) {
      auto d = std::make_shared<ZTDeviceInfoBean>();
      d->setLocalDeviceInfo(std::make_shared<ZTLocalDeviceInfoBean>(b));
      devices.push_back(d);
    }
    const auto t0 = Clock::now();
    int ok = 0;
    // A device counts only if its login leaves it on line, and only then is its channel list
    // fetched.
    for (const auto& d : devices) {
      ZTSDK::localLogin(d);
      std::vector<ZTChannelInfoRef> list;
      if (d->isDeviceOnLine()) ZTSDK::queryChannerList(list, d), ++ok;
    }
    const auto t1 = Clock::now();
    std::printf("serial logins (ZTSDK, one thread):   %d/%d on line in %.3f s\n", ok, kDevices, seconds(t0, t1));
    // Logging every device out here lets the manager's logins start from scratch.
    for (const auto& d : devices) ZTSDK::logout(d);
  }

  std::mutex mu;
  std::set<std::thread::id> loginThreads;
  // Each login notification records the thread it arrived on, so the set's size counts the
  // distinct threads that ran logins.
  auto obs = pelora::platform::NotificationCenter::default_center().observe(
      kEventSdkDeviceLogin, [&](const pelora::platform::Notification&) {
        std::lock_guard<std::mutex> g(mu);
        loginThreads.insert(std::this_thread::get_id());
      });

  auto manager = std::make_unique<ZTDeviceInfoManager>(stores);
  manager->initDeviceList();
  // The device refs are kept past the manager's reset and handed to both rounds below.
  const auto list = manager->deviceInfoList();
  const int threadsBefore = threadsNow();
  ThreadPeak peak;
  const auto t0 = Clock::now();
  manager->loginAllDevice();
  // Polls every millisecond, for up to 120 s, until all 64 devices are in the logged list; the
  // span t0 to t2 also covers the manager's destruction.
  const bool all = pelora::testing::wait_until(
      [&] { return static_cast<int>(manager->loggedDeviceInfoList().size()) == kDevices; }, 120s, 1ms);
  const auto t1 = Clock::now();
  manager.reset();  // the logins' channel rebuilds end too
  const auto t2 = Clock::now();
  const int peakThreads = peak.finish();
  std::printf("manager logins (one task each):      %s in %.3f s (tasks done in %.3f s)\n",
              all ? "all on line" : "NOT all on line", seconds(t0, t1), seconds(t0, t2));
  std::printf("threads: %d before, peak %d, %zu distinct login threads\n", threadsBefore, peakThreads,
              loginThreads.size());

  // The 30 s round with everything on line.
  {
    // A fresh manager gets the same device list; resetting it inside the timed span stretches the
    // time until the round's tasks are done.
    auto round = std::make_unique<ZTDeviceInfoManager>(stores);
    round->setDeviceInfoList(list);
    const auto r0 = Clock::now();
    round->updateLoginAllDevice();
    round.reset();
    std::printf("re-login round, all on line:         %.6f s\n", seconds(r0, Clock::now()));
  }

  // Half of them fall silent and are reported lost.
  for (int i = 0; i < kDevices; i += 2) {
    sims[i]->control("silent");
    list[i]->userId = -1;
  }
  {
    auto round = std::make_unique<ZTDeviceInfoManager>(stores);
    round->setDeviceInfoList(list);
    const auto r0 = Clock::now();
    round->updateLoginAllDevice();
    // Read before the reset, while the round's manager still exists.
    const size_t online = round->loggedDeviceInfoList().size();
    round.reset();
    std::printf("re-login round, half silent:         %.3f s until its last task ended (%zu on line)\n",
                seconds(r0, Clock::now()), online);
  }
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  // ru_maxrss is in KiB on Linux, so dividing by 1024 gives MiB.
  std::printf("max RSS %.1f MiB\n", ru.ru_maxrss / 1024.0);
  for (const auto& d : list)
    if (d->isDeviceOnLine()) ZTSDK::logout(d);
  // The observer is dropped before the SDK is cleaned up.
  obs.reset();
  SDK_Cleanup();
  return 0;
}
