#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/testing/test_support.h"
#include "platform/runtime/loop/main_queue.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/runtime/loop/timer.h"

namespace pelora::platform {
namespace {

// A Qt application object and a manual clock: time moves only when the test says.
class DrivenLoop : public ::testing::Test {
 protected:
  int argc_ = 1;
  char arg0_[8] = "test";
  char* argv_[2] = {arg0_, nullptr};
  QCoreApplication app_{argc_, argv_};
  ManualClock clock_;
  ScopedClock scoped_{clock_};

  void TearDown() override { drain_main_queue(); }
};

TEST_F(DrivenLoop, MainQueuePostsNeverRunInsideThePostingCall) {
  std::vector<std::string> seen;
  main_queue_async([&] {
    seen.push_back("a");
    // Posted from a main-queue block on the main thread: still a later turn.
    main_queue_async([&] { seen.push_back("c"); });
    seen.push_back("a-end");
  });
  main_queue_async([&] { seen.push_back("b"); });
  EXPECT_TRUE(seen.empty());

  std::thread worker([&] { main_queue_async([&] { seen.push_back("worker"); }); });
  worker.join();
  EXPECT_TRUE(seen.empty());

  drain_main_queue();
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "a-end", "b", "worker", "c"}));
}

TEST_F(DrivenLoop, QtEventLoopRunsPostsFromOtherThreadsOnTheMainThread) {
  std::atomic<bool> on_main{false};
  std::atomic<bool> ran{false};
  std::thread worker([&] {
    main_queue_async([&] {
      on_main = is_main_thread();
      ran = true;
      QCoreApplication::quit();
    });
  });
  worker.join();
  QCoreApplication::exec();  // only our block ends it
  EXPECT_TRUE(ran);
  EXPECT_TRUE(on_main);
}

struct TimerCase {
  const char* what;
  double interval_s;
  bool repeats;
  double run_s;
  int fires;
};

TEST_F(DrivenLoop, TimersFireOnTheDrivenClock) {
  const TimerCase cases[] = {
      {"30 Hz refresh for one second", 1.0 / 30, true, 1.0, 30},
      {"24 Hz refresh for half a second", 1.0 / 24, true, 0.5, 12},
      {"30 s re-login for 95 s", 30, true, 95, 3},
      {"5 s traffic tick for 12 s", 5, true, 12, 2},
      {"60 s background task, one shot, over 2 min", 60, false, 120, 1},
      {"61 s absence rule not yet reached at 60.9 s", 61, false, 60.9, 0},
      {"61 s absence rule reached", 61, false, 61, 1},
      {"zero interval raised to 0.1 ms: one fire per clock millisecond", 0, true, 0.01, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int fires = 0;
    auto t = Timer::schedule(c.interval_s, c.repeats, [&](Timer&) { ++fires; });
    EXPECT_EQ(fires, 0);
    advance_main_loop(clock_, c.run_s);
    EXPECT_EQ(fires, c.fires);
    EXPECT_EQ(t->valid(), c.repeats || c.fires == 0);
    t->invalidate();
  }
}

TEST_F(DrivenLoop, DueTimersFireInDeadlineOrderAtTheirOwnTimes) {
  const int64_t start = clock_.now_ms();
  std::vector<std::pair<std::string, int64_t>> fired;
  auto note = [&](const char* name) { return [&, name](Timer&) { fired.emplace_back(name, clock_.now_ms() - start); }; };
  auto slow = Timer::schedule(0.3, false, note("slow"));
  auto fast = Timer::schedule(0.1, true, note("fast"));
  auto mid = Timer::schedule(0.25, false, note("mid"));
  advance_main_loop(clock_, 0.35);
  // Equal deadlines fire in the order the timers were set for them: "slow"
  // was set for 300 at the start, "fast" only when it fired at 200.
  const std::vector<std::pair<std::string, int64_t>> want{
      {"fast", 100}, {"fast", 200}, {"mid", 250}, {"slow", 300}, {"fast", 300}};
  EXPECT_EQ(fired, want);
  fast->invalidate();
}

TEST_F(DrivenLoop, LateRepeatingTimerFiresOnceAndKeepsItsCadence) {
  int fires = 0;
  auto t = Timer::schedule(0.1, true, [&](Timer&) { ++fires; });
  const int64_t start_us = clock_.now_ms() * 1000;
  clock_.advance(350);  // the loop was busy: fires at 100, 200, 300 were missed
  drain_main_queue();
  EXPECT_EQ(fires, 1);
  EXPECT_EQ(next_timer_deadline_us(), start_us + 400'000);
  t->invalidate();
  EXPECT_EQ(next_timer_deadline_us(), -1);
}

TEST_F(DrivenLoop, FireAndInvalidate) {
  int fires = 0;
  auto once = Timer::schedule(10, false, [&](Timer&) { ++fires; });
  once->fire();
  EXPECT_EQ(fires, 1);
  EXPECT_FALSE(once->valid());
  once->fire();
  advance_main_loop(clock_, 20);
  EXPECT_EQ(fires, 1) << "a fired one-shot timer is spent";

  fires = 0;
  auto rep = Timer::schedule(5, true, [&](Timer&) { ++fires; });
  advance_main_loop(clock_, 2);
  rep->fire();  // the traffic timer is "fired at once" when set: the cadence is unchanged
  EXPECT_EQ(fires, 1);
  advance_main_loop(clock_, 3);
  EXPECT_EQ(fires, 2);
  EXPECT_TRUE(rep->valid());

  // Invalidated from its own action, and a later-due timer invalidated by an
  // earlier one in the same turn never fires.
  std::shared_ptr<Timer> victim;
  int victim_fires = 0;
  auto self_stop = Timer::schedule(1, true, [&](Timer& t) {
    t.invalidate();
    victim->invalidate();
  });
  victim = Timer::schedule(1, true, [&](Timer&) { ++victim_fires; });
  rep->invalidate();
  advance_main_loop(clock_, 10);
  EXPECT_FALSE(self_stop->valid());
  EXPECT_EQ(victim_fires, 0);

  bool performed = false;
  auto cancelled = perform_after(0.5, [&] { performed = true; });
  cancelled->invalidate();
  advance_main_loop(clock_, 1);
  EXPECT_FALSE(performed);
  auto kept = perform_after(0.5, [&] { performed = true; });
  kept.reset();  // dropping the handle does not cancel
  advance_main_loop(clock_, 0.49);
  EXPECT_FALSE(performed);
  advance_main_loop(clock_, 0.01);
  EXPECT_TRUE(performed);
}

TEST_F(DrivenLoop, RunLoopForWaitsForTheDrivenClock) {
  // A waiter runs the loop in slices until another thread sets its flag; here
  // the other thread also moves time, as a background task would with a real clock.
  std::atomic<bool> flag{false};
  std::atomic<bool> stop{false};
  std::atomic<int> ticks{0};
  auto t = Timer::schedule(0.05, true, [&](Timer&) { ++ticks; });
  std::thread mover([&] {
    while (!stop) {
      if (ticks >= 5) flag = true;  // only a loop that keeps firing timers gets here
      clock_.advance(10);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int slices = 0;
  while (!flag && std::chrono::steady_clock::now() < give_up) {
    const int64_t before = clock_.now_ms();
    run_loop_for(0.1);
    EXPECT_GE(clock_.now_ms() - before, 100);
    ++slices;
  }
  stop = true;
  mover.join();
  EXPECT_TRUE(flag);
  EXPECT_GE(slices, 2);
  t->invalidate();
}

// The real clock: Qt's timer wakes the loop at the deadline.
TEST(RealClockLoop, TimerWakesTheQtLoopAtItsDeadline) {
  int argc = 1;
  char arg0[] = "test";
  char* argv[] = {arg0, nullptr};
  QCoreApplication app(argc, argv);
  const int64_t start = pelora::clock().now_ms();
  int64_t fired_at = -1;
  auto t = Timer::schedule(0.05, false, [&](Timer&) {
    fired_at = pelora::clock().now_ms();
    QCoreApplication::quit();
  });
  auto guard = perform_after(30, [] { QCoreApplication::quit(); });
  QCoreApplication::exec();
  guard->invalidate();
  ASSERT_GE(fired_at, 0);
  EXPECT_GE(fired_at - start, 50);

  // Posted work and timers also run inside run_loop_for on the real clock.
  bool posted = false;
  std::thread worker([&] { main_queue_async([&] { posted = true; }); });
  worker.join();
  const int64_t before = pelora::clock().now_ms();
  run_loop_for(0.2);
  EXPECT_GE(pelora::clock().now_ms() - before, 200);
  EXPECT_TRUE(posted);
}

// Without any Qt application object the main queue and timers still work
// through run_loop_for (command-line tools, early start-up).
TEST(LoopWithoutQt, RunLoopForRunsPostsAndTimers) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  std::atomic<bool> posted{false};
  bool fired = false;
  auto t = Timer::schedule(0.02, false, [&](Timer&) { fired = true; });
  std::thread worker([&] { main_queue_async([&] { posted = true; }); });
  worker.join();
  EXPECT_TRUE(pelora::testing::wait_until([&] {
    run_loop_for(0.01);
    return posted && fired;
  }));
}

}  // namespace
}  // namespace pelora::platform
