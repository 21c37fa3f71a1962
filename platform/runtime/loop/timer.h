// Timers of the main loop. Every deadline is read from pelora::clock(): with
// the system clock a Qt timer wakes the loop at the next deadline; with a
// ManualClock nothing fires until the test moves time (see run_loop.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace pelora::platform {

class Timer : public std::enable_shared_from_this<Timer> {
 public:
  using Action = std::function<void(Timer&)>;

  // Schedules a timer on the main loop; its first fire is `interval_s`
  // seconds from now. A repeating timer keeps its cadence: a late fire does
  // not push the following ones back, and fires missed while the loop was
  // busy are skipped rather than run in a burst. The loop keeps the timer
  // alive until it is invalidated (a one-shot timer invalidates itself after
  // its fire). Intervals below 0.1 ms are raised to 0.1 ms.
  static std::shared_ptr<Timer> schedule(double interval_s, bool repeats, Action action);

  // Runs the action now, on the calling thread. A one-shot timer is
  // invalidated afterwards; a repeating one keeps its schedule. Does nothing
  // once the timer is invalid.
  void fire();
  // Stops the timer for good and releases its action. Safe from the action itself.
  void invalidate();
  bool valid() const;

  double interval() const { return interval_s_; }
  bool repeats() const { return repeats_; }

  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

 private:
  Timer(double interval_s, bool repeats, Action action);
  friend struct MainLoop;

  const double interval_s_;
  const int64_t interval_us_;
  const bool repeats_;
  // Guarded by the main loop's lock.
  Action action_;
  bool valid_ = true;
  int64_t deadline_us_ = 0;
  uint64_t seq_ = 0;
};

// Runs `block` on the main loop after `seconds` (a one-shot timer). Keep the
// handle to cancel it with invalidate(); dropping the handle does not cancel.
std::shared_ptr<Timer> perform_after(double seconds, std::function<void()> block);

}  // namespace pelora::platform
