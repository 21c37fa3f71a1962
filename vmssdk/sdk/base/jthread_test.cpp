#include "vmssdk/sdk/base/jthread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "common/clock.h"
#include "common/testing/test_support.h"

namespace ns_NetSDK {
namespace {

using pelora::testing::wait_until;

// A body that either returns at once or loops until it is told to stop.
class Body : public JThread {
 public:
  enum Kind { kImmediate, kLooping };
  explicit Body(Kind k, std::atomic<int>* ended = nullptr) : kind_(k), ended_(ended) {}
  ~Body() override { Kill(); }
  std::atomic<int> runs{0};

 protected:
  void* Thread() override {
    runs.fetch_add(1);
    if (kind_ == kLooping)
      while (WaitStop(3'600'000)) {
      }
    if (ended_) ended_->fetch_add(1);
    return reinterpret_cast<void*>(uintptr_t{42});
  }

 private:
  Kind kind_;
  std::atomic<int>* ended_;
};

TEST(JThread, StartAndKillCodes) {
  struct Case {
    const char* name;
    Body::Kind kind;
    int second_start;  // Start while the first run is (or was) going
    int kill;
    int kill_again;
  };
  const Case cases[] = {
      // A body that ends at once: Start does not hang; the thread ended by
      // itself, so Kill reports -4 but joins it, and the object starts again.
      {"immediate", Body::kImmediate, JThread::kOk, JThread::kErrNotRunning, JThread::kErrNotRunning},
      {"looping", Body::kLooping, JThread::kErrRunning, JThread::kOk, JThread::kErrNotRunning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> ended{0};
    Body t(c.kind, &ended);
    ASSERT_EQ(t.Start(), JThread::kOk);
    if (c.kind == Body::kImmediate) {
      ASSERT_TRUE(wait_until([&] { return !t.IsRunning(); }));
    }
    EXPECT_EQ(t.Start(), c.second_start);
    if (c.kind == Body::kImmediate) {
      ASSERT_TRUE(wait_until([&] { return !t.IsRunning(); }));
    }
    EXPECT_EQ(t.Kill(), c.kill);
    // Kill returns only after the body (every started run of it) has returned.
    EXPECT_EQ(ended.load(), t.runs.load());
    EXPECT_EQ(t.GetReturnValue(), reinterpret_cast<void*>(uintptr_t{42}));
    EXPECT_EQ(t.Kill(), c.kill_again);
  }
}

TEST(JThread, NeverStartedAndRestart) {
  Body idle(Body::kLooping);
  EXPECT_EQ(idle.Kill(), JThread::kErrNotRunning);

  Body t(Body::kLooping);
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(t.Start(), JThread::kOk);
    EXPECT_TRUE(t.IsRunning());
    EXPECT_EQ(t.Kill(), JThread::kOk);
    EXPECT_FALSE(t.IsRunning());
  }
  EXPECT_EQ(t.runs.load(), 3);
}

TEST(JThread, KillWakesAWaitOnADrivenClock) {
  // The body waits an hour of a clock that never moves: only the stop can end it.
  pelora::ManualClock clk;
  pelora::ScopedClock scoped(clk);
  std::atomic<int> ended{0};
  auto t = std::make_unique<Body>(Body::kLooping, &ended);
  ASSERT_EQ(t->Start(), JThread::kOk);
  t.reset();  // the destructor stops and joins
  EXPECT_EQ(ended.load(), 1);
}

TEST(JThreadMutex, InitLockUnlockCodes) {
  JThreadMutex m;
  struct Step {
    const char* what;
    int (JThreadMutex::*op)();
    int expect;
  };
  const Step steps[] = {
      {"lock before init", &JThreadMutex::Lock, -2},   {"unlock before init", &JThreadMutex::Unlock, -2},
      {"init", &JThreadMutex::Init, 0},                {"init again", &JThreadMutex::Init, -1},
      {"lock", &JThreadMutex::Lock, 0},                {"unlock", &JThreadMutex::Unlock, 0},
  };
  for (const Step& s : steps) EXPECT_EQ((m.*s.op)(), s.expect) << s.what;
  EXPECT_TRUE(m.IsInitialized());
}

TEST(CRWLock, WriterExcludesReadersAndWriters) {
  CRWLock lock;
  int64_t value = 0;
  std::atomic<bool> torn{false};
  auto writer = [&] {
    for (int i = 0; i < 20000; ++i) {
      CWriteLockGuard g(&lock);
      value += 1;
      value += 1;
    }
  };
  auto reader = [&] {
    for (int i = 0; i < 20000; ++i) {
      CReadLockGuard g(&lock);
      if (value % 2 != 0) torn = true;
    }
  };
  std::thread a(writer), b(writer), c(reader);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(value, 80000);
  EXPECT_FALSE(torn.load());
}

}  // namespace
}  // namespace ns_NetSDK
