// A program's end with a recorder that no longer answers, on a clock that
// never moves by itself: the goodbyes (logouts, stops, a keep-alive under
// way) must not wait out their time-outs once the requests are abandoned.
// Whatever waits for the recorder's answer wakes, what comes later gives up
// at once, and the clean-up returns without the clock moving.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "common/clock.h"
#include "common/testing/test_support.h"
#include "devsdk/include/syrvex_sdk.h"
#include "devsdk/src/api/sdk_api.h"
#include "devsdk/src/api/test/api_peers.h"
#include "devsdk/src/vmp_link/VMP_IF.h"

namespace {

using namespace std::chrono_literals;
using pelora::apitest::kPassword;
using pelora::apitest::Recorder;
using pelora::testing::wait_until;

constexpr int kKeepAlive = 2;
constexpr int kLogout = 1;

// A call into the SDK on a thread of the test's own. Should the call still
// wait for the recorder when the test ends, the clock is moved on until the
// call's own time-outs release it, and the thread is joined.
class Call {
 public:
  Call(pelora::ManualClock& clock, std::function<void()> body)
      : clock_(clock), thread_([this, body = std::move(body)] {
          body();
          done_ = true;
        }) {}
  ~Call() {
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while (!done_ && std::chrono::steady_clock::now() < limit) {
      clock_.advance(500);
      std::this_thread::sleep_for(5ms);
    }
    thread_.join();
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  bool done() const { return done_; }

 private:
  pelora::ManualClock& clock_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// The library's threads (the RTSP engine's among them) outlive a test and
// may still wait on the clock they read: it lives as long as the program.
pelora::ManualClock g_clock;

class SyrvexQuit : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pelora::apitest::start_sdk(false)); }
  void TearDown() override { SDK_Cleanup(); }

  int32_t login() {
    tagSYRVEXDeviceInfo info{};
    return SYRVEX_Login("127.0.0.1", rec.http_port(), "admin", kPassword, &info);
  }

  pelora::ManualClock& clock = g_clock;
  pelora::ScopedClock scoped{clock};
  Recorder rec{{"--no-media"}};
};

TEST_F(SyrvexQuit, AbandonedRequestsEndTheLogoutWaitingOnASilentRecorderAndTheOnesAfterIt) {
  ASSERT_TRUE(rec.ok());
  const int32_t first = login();
  const int32_t second = login();
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  rec.sim.control("silent");
  Call waiting(clock, [&] { SYRVEX_Logout(first); });
  ASSERT_TRUE(wait_until([&] { return rec.sim.count(kLogout) == 1; }, 10s)) << "the logout was not sent";
  SDK_AbandonRequests();
  EXPECT_TRUE(wait_until([&] { return waiting.done(); }, 5s)) << "the logout still waits for the recorder";
  Call later(clock, [&] { SYRVEX_Logout(second); });
  EXPECT_TRUE(wait_until([&] { return later.done(); }, 5s)) << "a logout after the abandon waited";
}

TEST_F(SyrvexQuit, CleanupEndsAKeepAliveWaitingOnASilentRecorder) {
  ASSERT_TRUE(rec.ok());
  ASSERT_GT(login(), 0);
  rec.sim.control("silent");
  // A keep-alive cycle is due after a period; its request then waits.
  clock.advance(15000);
  ASSERT_TRUE(wait_until([&] { return rec.sim.count(kKeepAlive) == 1; }, 10s)) << "no keep-alive was sent";
  Call cleanup(clock, [] { SDK_Cleanup(); });
  EXPECT_TRUE(wait_until([&] { return cleanup.done(); }, 5s)) << "the clean-up waits for the keep-alive's answer";
}

}  // namespace
