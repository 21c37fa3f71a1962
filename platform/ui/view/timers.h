// One-shot timers of the view layer on pelora::clock(): gesture timing
// (long press, double-tap wait), animation steps and control animations.
// In a window they are run by the Qt event loop; a test moves the clock and
// runs what fell due (the test driver does both).
#pragma once

#include <cstdint>
#include <functional>

namespace pelora::ui {

class Timers {
 public:
  using Id = uint64_t;
  // Runs `fn` on the UI thread once `ms` of pelora::clock() have passed.
  static Id after(int64_t ms, std::function<void()> fn);
  static void cancel(Id id);
  // Runs every timer due now, oldest deadline first (also those a run adds
  // that are already due). Returns how many ran.
  static int run_due();
  // Deadline of the earliest timer, or -1 with none.
  static int64_t next_due_ms();
  static bool pending();
};

}  // namespace pelora::ui
