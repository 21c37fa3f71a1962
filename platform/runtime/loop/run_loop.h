// Running the main loop: for a span of clock time (the screens that wait for
// another thread by running the loop in short slices), and, for tests,
// draining what is queued and moving a manual clock through due timers.
#pragma once

#include <cstddef>

namespace pelora {
class ManualClock;
}

namespace pelora::platform {

// Runs the main loop (Qt events, queued main-queue blocks, due timers) until
// `seconds` of pelora::clock() have passed. Main thread only. Works with or
// without a Qt application object (without one only our blocks and timers run).
void run_loop_for(double seconds);

// Runs every main-queue block queued now, those they queue in turn, and the
// timers due now. Main thread only. Returns how many blocks and timer fires ran.
// A block that re-queues itself forever is cut off after many rounds.
size_t drain_main_queue();

// Moves `clock` forward by `seconds`, stopping at each timer deadline on the
// way to fire what is due there, in deadline order, and draining the main
// queue at each stop. Main thread only (tests).
void advance_main_loop(ManualClock& clock, double seconds);

// The earliest timer deadline in clock microseconds, or -1 when no timer runs.
long long next_timer_deadline_us();

}  // namespace pelora::platform
