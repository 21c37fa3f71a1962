// One clock for every time-out, keep-alive, pacing interval and timer in Pelora.
//
// Libraries never call std::chrono or gettimeofday directly for anything that
// decides behaviour: they ask pelora::clock(). Tests install a ManualClock (time
// moves only when the test says so) or a ScaledClock (time runs N times faster),
// so rules measured in seconds or minutes run in milliseconds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

namespace pelora {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic milliseconds from an arbitrary origin.
  virtual int64_t now_ms() const = 0;
  // Wall-clock milliseconds since the Unix epoch.
  virtual int64_t wall_ms() const = 0;
  // Sleeps for `ms` milliseconds of this clock.
  virtual void sleep_ms(int64_t ms) = 0;
  // How long a blocking wait of `clock_ms` of this clock may block in real
  // time before it must look at the clock again.
  virtual std::chrono::microseconds real_slice(int64_t clock_ms) const = 0;

  int64_t now_us() const { return now_ms() * 1000; }

  // Waits on `cv` until `pred()` holds or `ms` of this clock have passed.
  // Returns pred(). `lock` must hold the mutex `cv` is used with.
  template <class Pred>
  bool wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int64_t ms, Pred pred) {
    const int64_t deadline = now_ms() + ms;
    while (!pred()) {
      const int64_t left = deadline - now_ms();
      if (left <= 0) return pred();
      cv.wait_for(lock, real_slice(left));
    }
    return true;
  }
};

// The real clock: steady_clock and system_clock.
class SystemClock final : public Clock {
 public:
  int64_t now_ms() const override;
  int64_t wall_ms() const override;
  void sleep_ms(int64_t ms) override;
  std::chrono::microseconds real_slice(int64_t clock_ms) const override;
};

// Time runs `factor` times faster than real time (both monotonic and wall).
class ScaledClock final : public Clock {
 public:
  explicit ScaledClock(double factor);
  int64_t now_ms() const override;
  int64_t wall_ms() const override;
  void sleep_ms(int64_t ms) override;
  std::chrono::microseconds real_slice(int64_t clock_ms) const override;

 private:
  double factor_;
  std::chrono::steady_clock::time_point start_;
  int64_t wall_start_ms_;
};

// Time moves only through advance(); sleepers wake when enough has been added.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(int64_t start_ms = 1'000'000, int64_t wall_start_ms = 1'700'000'000'000);
  int64_t now_ms() const override;
  int64_t wall_ms() const override;
  void sleep_ms(int64_t ms) override;
  std::chrono::microseconds real_slice(int64_t clock_ms) const override;

  void advance(int64_t ms);
  // Number of threads parked in sleep_ms whose wake-up time is still ahead
  // (lets a test wait until a worker has parked before moving time; one
  // that time has passed counts no more, even before its thread runs).
  int sleepers() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int64_t now_;
  int64_t wall_offset_;
  std::multiset<int64_t> wake_times_;  // of the threads inside sleep_ms
};

// The process clock. Defaults to a SystemClock.
Clock& clock();
// Installs `c` as the process clock (nullptr restores the system clock).
// The caller keeps ownership and must keep it alive while in use.
void set_clock(Clock* c);

// Installs a clock for the lifetime of a scope (tests).
class ScopedClock {
 public:
  explicit ScopedClock(Clock& c) { set_clock(&c); }
  ~ScopedClock() { set_clock(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace pelora
