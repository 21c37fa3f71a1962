#include "common/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/testing/test_support.h"

namespace pelora {
namespace {

TEST(ManualClock, SleeperWakesOnlyWhenTimeIsAdvancedFarEnough) {
  ManualClock clk;
  std::atomic<bool> woke{false};
  std::thread t([&] {
    clk.sleep_ms(15000);
    woke = true;
  });
  ASSERT_TRUE(testing::wait_until([&] { return clk.sleepers() == 1; }));
  clk.advance(14999);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(woke);
  clk.advance(1);
  EXPECT_TRUE(testing::wait_until([&] { return woke.load(); }));
  t.join();
}

TEST(ManualClock, WaitForTimesOutInClockTimeAndSeesPredicate) {
  ManualClock clk;
  std::mutex mu;
  std::condition_variable cv;
  bool flag = false;
  std::atomic<int> result{-1};
  std::atomic<bool> waiting{false};
  std::thread t([&] {
    std::unique_lock<std::mutex> lock(mu);
    // The predicate is first asked after the deadline is fixed, so once it has
    // been asked, advancing the clock counts against this wait.
    result = clk.wait_for(lock, cv, 5000, [&] {
      waiting = true;
      return flag;
    }) ? 1 : 0;
  });
  ASSERT_TRUE(testing::wait_until([&] { return waiting.load(); }));
  clk.advance(4999);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(result, -1);
  clk.advance(1);
  ASSERT_TRUE(testing::wait_until([&] { return result != -1; }));
  EXPECT_EQ(result, 0);
  t.join();
  EXPECT_EQ(clk.wall_ms() - clk.now_ms(), 1'700'000'000'000 - 1'000'000);
}

TEST(ScaledClock, RunsFaster) {
  ScaledClock clk(1000.0);
  const int64_t t0 = clk.now_ms();
  clk.sleep_ms(2000);  // about 2 ms real
  EXPECT_GE(clk.now_ms() - t0, 2000);
}

TEST(ProcessClock, ScopedClockInstallsAndRestores) {
  ManualClock clk(42);
  {
    ScopedClock scope(clk);
    EXPECT_EQ(clock().now_ms(), 42);
  }
  EXPECT_NE(&clock(), static_cast<Clock*>(&clk));
}

}  // namespace
}  // namespace pelora
