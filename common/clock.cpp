#include "common/clock.h"

#include <atomic>
#include <iterator>
#include <thread>

namespace pelora {

namespace {
SystemClock g_system_clock;
std::atomic<Clock*> g_clock{&g_system_clock};
}  // namespace

Clock& clock() { return *g_clock.load(std::memory_order_acquire); }

void set_clock(Clock* c) { g_clock.store(c ? c : &g_system_clock, std::memory_order_release); }

int64_t SystemClock::now_ms() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t SystemClock::wall_ms() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void SystemClock::sleep_ms(int64_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::chrono::microseconds SystemClock::real_slice(int64_t clock_ms) const {
  return std::chrono::microseconds(clock_ms * 1000);
}

ScaledClock::ScaledClock(double factor)
    : factor_(factor > 0 ? factor : 1.0),
      start_(std::chrono::steady_clock::now()),
      wall_start_ms_(SystemClock().wall_ms()) {}

int64_t ScaledClock::now_ms() const {
  using namespace std::chrono;
  const double real_ms = duration<double, std::milli>(steady_clock::now() - start_).count();
  return 1'000'000 + static_cast<int64_t>(real_ms * factor_);
}

int64_t ScaledClock::wall_ms() const { return wall_start_ms_ + (now_ms() - 1'000'000); }

void ScaledClock::sleep_ms(int64_t ms) {
  if (ms > 0) std::this_thread::sleep_for(real_slice(ms));
}

std::chrono::microseconds ScaledClock::real_slice(int64_t clock_ms) const {
  const auto us = static_cast<int64_t>(static_cast<double>(clock_ms) * 1000.0 / factor_);
  return std::chrono::microseconds(us > 0 ? us : 1);
}

ManualClock::ManualClock(int64_t start_ms, int64_t wall_start_ms)
    : now_(start_ms), wall_offset_(wall_start_ms - start_ms) {}

int64_t ManualClock::now_ms() const {
  std::lock_guard<std::mutex> g(mu_);
  return now_;
}

int64_t ManualClock::wall_ms() const {
  std::lock_guard<std::mutex> g(mu_);
  return now_ + wall_offset_;
}

void ManualClock::sleep_ms(int64_t ms) {
  std::unique_lock<std::mutex> lock(mu_);
  const int64_t until = now_ + (ms > 0 ? ms : 0);
  const auto mine = wake_times_.insert(until);
  // Real time slices keep a sleeper responsive to spurious misses of advance().
  while (now_ < until) cv_.wait_for(lock, std::chrono::milliseconds(5));
  wake_times_.erase(mine);
}

std::chrono::microseconds ManualClock::real_slice(int64_t) const {
  // Waiters poll: time can jump at any moment.
  return std::chrono::microseconds(2000);
}

void ManualClock::advance(int64_t ms) {
  {
    std::lock_guard<std::mutex> g(mu_);
    now_ += ms;
  }
  cv_.notify_all();
}

int ManualClock::sleepers() const {
  std::lock_guard<std::mutex> g(mu_);
  return static_cast<int>(std::distance(wake_times_.upper_bound(now_), wake_times_.end()));
}

}  // namespace pelora
