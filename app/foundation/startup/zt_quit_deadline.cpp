/*
 * Runs a one-shot timer on its own thread. The thread waits until finish() sets finished_ or the
 * time runs out, and it calls `expire` only when the time runs out; finish() wakes the thread and
 * joins it.
 */
#include "app/foundation/startup/zt_quit_deadline.h"

#include <utility>

#include "common/clock.h"

namespace pelora::app {

ZTQuitDeadline::ZTQuitDeadline(double seconds, std::function<void()> expire) {
  const auto ms = static_cast<int64_t>(seconds * 1000);
  thread_ = std::thread([this, ms, expire = std::move(expire)] {
    std::unique_lock<std::mutex> lock(mu_);
    if (pelora::clock().wait_for(lock, finishedCv_, ms, [this] { return finished_; })) return;
    // The lock is released before `expire` runs, so a finish() on another thread can set the flag
    // and then wait in join until `expire` returns.
    lock.unlock();
    if (expire) expire();
  });
}

ZTQuitDeadline::~ZTQuitDeadline() { finish(); }

void ZTQuitDeadline::finish() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    finished_ = true;
  }
  finishedCv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace pelora::app
