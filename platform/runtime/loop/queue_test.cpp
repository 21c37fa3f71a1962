/*
 * Exercises the dispatch queues of queue.h: order and exclusion on serial queues, refusal of
 * synchronous calls that would wait for themselves, barriers on concurrent queues, the global
 * pool's width bound and idle workers, held-pool runs driven by a manual clock, main-queue sync
 * and once guards. Most tests let worker threads run and poll with wait_until. The held tests
 * instead run queued work on the test thread through run_global_queue while a
 * ScopedHeldGlobalQueue lives, and ManualClock with ScopedClock sets when dispatch_after entries
 * fall due. Tests that use the main queue build a QCoreApplication so that is_main_thread has an
 * application object to check.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "common/clock.h"
#include "common/testing/test_support.h"
#include "platform/runtime/loop/queue.h"
#include "platform/runtime/loop/run_loop.h"

namespace pelora::platform {
namespace {

using pelora::testing::wait_until;

// Two hundred blocks on one serial queue: `inside` counts blocks running at the same moment, so
// `overlap` stays zero only while width 1 holds, and `order` must match the submission index.
TEST(Queues, SerialQueueRunsOneAtATimeInOrderOffTheCallingThread) {
  auto q = make_serial_queue("serial");
  std::mutex mu;
  std::vector<int> order;
  std::atomic<int> inside{0};
  std::atomic<int> overlap{0};
  std::atomic<bool> on_caller{false};
  const auto caller = std::this_thread::get_id();
  for (int i = 0; i < 200; ++i) {
    q->async([&, i] {
      if (++inside > 1) ++overlap;
      // Each item is handed to the pool as a job, so no block should ever run on the thread that
      // posted it.
      if (std::this_thread::get_id() == caller) on_caller = true;
      {
        std::lock_guard<std::mutex> g(mu);
        order.push_back(i);
      }
      --inside;
    });
  }
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard<std::mutex> g(mu);
    return order.size() == 200;
  }));
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(overlap, 0);
  EXPECT_FALSE(on_caller);
}

// One call kind onto one queue, made from a block of that same queue, with the result run_sync or
// the global queue must give.
struct SyncCase {
  const char* what;
  QueueRef queue;
  bool barrier;
  SyncResult want;
};

TEST(Queues, SynchronousCallFromTheQueueItselfIsRefusedInsteadOfDeadlocking) {
  // The expectations follow the refusal rule: refuse when running_on(queue) and the queue has
  // width 1 or the call is a barrier. A plain sync onto a concurrent queue from its own block is
  // admitted because running_ (1) is below its width (64). The global queue runs a plain sync
  // inline.
  const SyncCase cases[] = {
      {"serial onto itself", make_serial_queue("s"), false, SyncResult::refused_own_queue},
      {"serial barrier onto itself", make_serial_queue("s"), true, SyncResult::refused_own_queue},
      {"concurrent onto itself", make_concurrent_queue("c"), false, SyncResult::done},
      {"concurrent barrier onto itself", make_concurrent_queue("c"), true, SyncResult::refused_own_queue},
      {"global onto itself", global_queue(), false, SyncResult::done},
      {"global barrier onto itself", global_queue(), true, SyncResult::refused_own_queue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<bool> finished{false};
    std::atomic<bool> inner_ran{false};
    SyncResult got = SyncResult::done;
    // The outer block runs under a QueueScope for its queue, so running_on is already true when
    // the inner call is made.
    c.queue->async([&] {
      auto inner = [&] { inner_ran = true; };
      got = c.barrier ? c.queue->barrier_sync(inner) : c.queue->sync(inner);
      finished = true;
    });
    ASSERT_TRUE(wait_until([&] { return finished.load(); }));
    EXPECT_EQ(got, c.want) << describe(got);
    // A refused call returns without running its block, so inner_ran must agree with the expected
    // result.
    EXPECT_EQ(inner_ran.load(), c.want == SyncResult::done);
  }

  // From another queue a synchronous call waits its turn and runs on the caller.
  auto serial = make_serial_queue("target");
  std::atomic<bool> first_done{false};
  serial->async([&] {
    // The ticket that sync queues behind this block is admitted only after finish() runs for it,
    // so the synchronous block must see first_done set.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    first_done = true;
  });
  bool saw_first_done = false;
  std::thread::id ran_on;
  EXPECT_EQ(serial->sync([&] {
    saw_first_done = first_done;
    ran_on = std::this_thread::get_id();
  }),
            SyncResult::done);
  EXPECT_TRUE(saw_first_done);
  // Once admitted, a synchronous block runs on the caller's own thread, not on a worker.
  EXPECT_EQ(ran_on, std::this_thread::get_id());

  // Nested: a sync from serial A into serial B that syncs back into A.
  auto a = make_serial_queue("a");
  auto b = make_serial_queue("b");
  SyncResult back = SyncResult::done;
  // The outer sync leaves a's slot taken and a on this thread's running_queues, and b is pushed
  // above it. The innermost a->sync finds a on that stack and is refused instead of waiting for a
  // slot its own caller holds.
  EXPECT_EQ(a->sync([&] { b->sync([&] { back = a->sync([] {}); }); }), SyncResult::done);
  EXPECT_EQ(back, SyncResult::refused_own_queue);
}

// On a concurrent queue barrier_async marks the item as a barrier (width > 1). pump_locked holds
// it until running_ is 0 and starts nothing else while barrier_running_ is set.
TEST(Queues, BarrierRunsAloneBetweenTheBlocksBeforeAndAfterIt) {
  auto q = make_concurrent_queue("concurrent");
  std::atomic<int> before_done{0};
  std::atomic<int> running{0};
  std::atomic<bool> barrier_alone{true};
  std::atomic<int> barrier_saw_before{-1};
  std::atomic<int> after_saw_barrier{0};
  std::atomic<bool> barrier_done{false};
  std::atomic<int> after_done{0};
  for (int i = 0; i < 8; ++i)
    q->async([&] {
      ++running;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      --running;
      ++before_done;
    });
  q->barrier_async([&] {
    if (running != 0) barrier_alone = false;
    barrier_saw_before = before_done.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    barrier_done = true;
  });
  for (int i = 0; i < 8; ++i)
    q->async([&] {
      // Blocks after the barrier are admitted only once finish() clears barrier_running_, so each
      // of the eight should see barrier_done.
      if (barrier_done) ++after_saw_barrier;
      ++after_done;
    });
  ASSERT_TRUE(wait_until([&] { return after_done == 8; }));
  EXPECT_TRUE(barrier_alone);
  EXPECT_EQ(barrier_saw_before, 8);
  EXPECT_EQ(after_saw_barrier, 8);
}

TEST(Queues, GlobalQueueIsABoundedPoolRunningBlocksAtOnce) {
  // With width 64, n is 84: every block blocks on `open`, the pool stops adding threads at 64, and
  // the other 20 jobs wait in the pool's deque.
  const int n = static_cast<int>(global_queue_width()) + 20;
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> active{0};
  std::atomic<int> peak{0};
  std::atomic<int> done{0};
  for (int i = 0; i < n; ++i) {
    global_queue()->async([&] {
      const int now = ++active;
      int p = peak;
      // Raises peak to `now` when larger. A failed exchange reloads p with the current peak, and
      // the loop ends once peak is at least `now`.
      while (now > p && !peak.compare_exchange_weak(p, now)) {
      }
      std::unique_lock<std::mutex> lock(mu);
      cv.wait(lock, [&] { return open; });
      --active;
      ++done;
    });
  }
  // `active` can reach the width but not more, since the waiting jobs start only when a running
  // block returns.
  ASSERT_TRUE(wait_until([&] { return active == static_cast<int>(global_queue_width()); }));
  {
    std::lock_guard<std::mutex> g(mu);
    open = true;
  }
  cv.notify_all();
  ASSERT_TRUE(wait_until([&] { return done == n; }));
  EXPECT_EQ(peak, static_cast<int>(global_queue_width()));
}

// A burst of blocking work grows the pool; once the burst is over its
// workers go again, so a page that ran one leaves no threads behind, and
// the pool grows anew for the next burst.
TEST(Queues, GlobalWorkersABurstStartedGoOnceIdleAndTheNextBurstGetsItsOwn) {
  // The baseline may include workers left by earlier tests that have not yet gone idle long enough
  // to leave.
  const int before = pelora::testing::threads_named(::getpid(), "pelora-global");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    constexpr int kBurst = 12;
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> active{0};
    std::atomic<int> done{0};
    for (int i = 0; i < kBurst; ++i) {
      global_queue()->async([&] {
        ++active;
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [&] { return open; });
        ++done;
      });
    }
    ASSERT_TRUE(wait_until([&] { return active == kBurst; }));
    // Twelve blocks blocked at once each keep a worker busy, so the named-thread count must rise
    // by at least the burst size.
    EXPECT_GE(pelora::testing::threads_named(::getpid(), "pelora-global"), before + kBurst);
    {
      std::lock_guard<std::mutex> g(mu);
      open = true;
    }
    cv.notify_all();
    ASSERT_TRUE(wait_until([&] { return done == kBurst; }));
    // Workers leave after five seconds without work. Thirty seconds leaves room for every worker
    // of the burst to go.
    EXPECT_TRUE(wait_until(
        [&] { return pelora::testing::threads_named(::getpid(), "pelora-global") <= before; },
        std::chrono::seconds(30)))
        << pelora::testing::threads_named(::getpid(), "pelora-global") << " workers stayed, " << before << " before";
  }
}

TEST(Queues, HeldGlobalQueueRunsInSubmissionOrderOnTheTestThread) {
  ManualClock clock;
  ScopedClock scoped(clock);
  ScopedHeldGlobalQueue held;
  auto serial = make_serial_queue("s");
  std::vector<std::string> seen;
  global_queue()->async([&] { seen.push_back("g1"); });
  serial->async([&] {
    seen.push_back("s1");
    global_queue()->async([&] { seen.push_back("from-s1"); });
  });
  global_queue()->async([&] { seen.push_back("g2"); });
  // 0.5 s and 0.25 s become 500000 and 250000 µs after the manual clock's current time. Neither is
  // due yet, so the first run sees neither.
  dispatch_after(0.5, global_queue(), [&] { seen.push_back("after-0.5"); });
  dispatch_after(0.25, serial, [&] { seen.push_back("after-0.25"); });
  EXPECT_TRUE(seen.empty());
  run_global_queue();
  // from-s1 is submitted while s1 runs, so it lands behind g2. run_held keeps taking jobs until
  // the deque is empty, so it still runs in this call.
  EXPECT_EQ(seen, (std::vector<std::string>{"g1", "s1", "g2", "from-s1"}));
  seen.clear();
  // The deadline is now_ms * 1000 + 250000. At +249 ms it is 1000 µs away; at +250 ms release_due
  // hands it to the serial queue, whose job then enters the held pool.
  clock.advance(249);
  run_global_queue();
  EXPECT_TRUE(seen.empty());
  clock.advance(1);
  run_global_queue();
  EXPECT_EQ(seen, (std::vector<std::string>{"after-0.25"}));
  clock.advance(250);
  run_global_queue();
  EXPECT_EQ(seen, (std::vector<std::string>{"after-0.25", "after-0.5"}));
}

// A queue whose hand-over is slow: the delay thread, having taken a due
// block, is still inside async() when the test runs the held queue.
class SlowHandOver : public Queue {
 public:
  SlowHandOver() : Queue("slow") {}
  std::atomic<bool> entered{false};
  // The 100 ms sleep keeps the delay thread inside async(), after it took the entry from pending_,
  // while the test calls run_global_queue.
  void async(Block block) override {
    entered = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    global_queue()->async(std::move(block));
  }
  void barrier_async(Block block) override { async(std::move(block)); }
  SyncResult sync(Block block) override { return global_queue()->sync(std::move(block)); }
  SyncResult barrier_sync(Block block) override { return sync(std::move(block)); }
};

TEST(Queues, ADueBlockOnItsWayToTheHeldQueueIsRunByTheNextRun) {
  ManualClock clock;
  ScopedClock scoped(clock);
  ScopedHeldGlobalQueue held;
  auto slow = std::make_shared<SlowHandOver>();
  bool ran = false;
  dispatch_after(0.001, slow, [&] { ran = true; });
  clock.advance(1);
  // The delay thread polls the clock and takes the block first.
  ASSERT_TRUE(wait_until([&] { return slow->entered.load(); }));
  // release_due first waits for handing_ to reach zero, so the forwarded block is already among
  // the pool's jobs when run_held starts.
  run_global_queue();
  EXPECT_TRUE(ran) << "a block due before the run is run by it, wherever it was";
}

struct AfterCase {
  const char* what;
  double seconds;
  // Milliseconds to advance before checking that the block has not run yet.
  int64_t not_yet_ms;  // -1: runs at once
  int64_t due_ms;
};

TEST(Queues, DispatchAfterTakesFloatSeconds) {
  int argc = 1;
  char arg0[] = "test";
  char* argv[] = {arg0, nullptr};
  QCoreApplication app(argc, argv);
  ManualClock clock;
  ScopedClock scoped(clock);
  ScopedHeldGlobalQueue held;
  // 0.1 s truncates to 100000 µs. For zero, negative and NaN, `seconds > 0` is false, so us stays
  // 0 and the block goes straight to async. Nonzero delays use a main-loop timer for the main
  // queue and the delay thread for any other.
  const AfterCase cases[] = {
      {"half a second", 0.5, 499, 500},
      {"a tenth", 0.1, 99, 100},
      {"three and a half", 3.5, 3499, 3500},
      {"zero runs at once", 0, -1, 0},
      {"negative runs at once", -2, -1, 0},
      {"NaN runs at once", std::numeric_limits<double>::quiet_NaN(), -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool main : {true, false}) {
      SCOPED_TRACE(main ? "main queue" : "global queue");
      bool ran = false;
      dispatch_after(c.seconds, main ? main_queue() : global_queue(), [&] { ran = true; });
      EXPECT_FALSE(ran) << "never inline";
      auto settle = [&] {
        if (main) {
          drain_main_queue();
        } else {
          run_global_queue();
        }
      };
      const int64_t start = clock.now_ms();
      if (c.not_yet_ms >= 0) {
        clock.advance(c.not_yet_ms);
        settle();
        EXPECT_FALSE(ran);
      }
      // Advances to start + due_ms however far the not-yet step already moved the clock.
      clock.advance(start + c.due_ms - clock.now_ms());
      settle();
      EXPECT_TRUE(ran);
    }
  }
}

TEST(Queues, MainQueueSyncWaitsForTheMainThreadAndIsRefusedOnIt) {
  int argc = 1;
  char arg0[] = "test";
  char* argv[] = {arg0, nullptr};
  QCoreApplication app(argc, argv);
  bool ran_inline = false;
  // The test thread is the application's thread, so the call is refused before anything is posted.
  EXPECT_EQ(main_queue()->sync([&] { ran_inline = true; }), SyncResult::refused_own_queue);
  EXPECT_FALSE(ran_inline);

  std::atomic<bool> on_main{false};
  std::atomic<bool> returned{false};
  global_queue()->async([&] {
    // From a worker, MainQueue::sync posts the block and waits on a condition variable until the
    // main loop has run it.
    main_queue()->sync([&] { on_main = is_main_thread(); });
    returned = true;
  });
  ASSERT_TRUE(wait_until([&] {
    // Nothing runs posted main-queue blocks unless the loop turns, so without this the worker
    // would stay blocked in sync.
    run_loop_for(0.005);
    return returned.load();
  }));
  EXPECT_TRUE(on_main);
}

TEST(Queues, OnceGuardRunsOnceAcrossThreads) {
  OnceFlag flag;
  std::atomic<int> runs{0};
  std::atomic<int> after{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      dispatch_once(flag, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ++runs;
      });
      // std::call_once makes the other callers block until the first one's block has returned.
      if (runs == 1) ++after;  // every caller returns only once the block has run
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(after, 8);
}

}  // namespace
}  // namespace pelora::platform
