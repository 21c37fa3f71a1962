// Smooth play: each picture is shown at the stream's frame interval, a small
// self-adjusting delay behind its arrival, instead of in decoder bursts.
#include <cstdio>

#include "common/clock.h"
#include "devsdk/src/play/xp_port.h"

int32_t XXPlayer_SmoothPlan(XP_SMOOTH_S* s, int64_t a, int64_t now, uint32_t frame_rate) {
  if (frame_rate < 10) return -1;
  const int64_t I = s->lInterval.load(std::memory_order_relaxed);
  s->lThreshold = 100;
  s->lBaseThreshold = 100;
  s->lLower = -1;
  int64_t d;
  if (s->lState == 0 || s->lResync.load(std::memory_order_relaxed) == 1) {
    d = a + 50;
  } else if (a - s->llPrevArrive > 20 * I) {
    d = a + 50;
    ++s->lResyncCount;
  } else {
    d = s->llPrevDue + I + s->lStep;
  }
  if (d - a < -20 * I || d - a > 20 * I) {
    d = a + 50;
    ++s->lResyncCount;
  }
  int64_t sleep = d - now;
  // An oversleep is capped at one interval: with I=40, a sleep of 100 exceeds 80, so d becomes
  // now+40.
  if (sleep > 2 * I) {
    std::printf("Calc sleep Time %d lFrameIntervalTime %d\n", static_cast<int>(sleep), static_cast<int>(I));
    d = now + I;
    sleep = I;
    ++s->lResyncCount;
  }
  const int32_t delay = static_cast<int32_t>(d - a);
  if (delay < s->lRunMin) s->lRunMin = delay;
  if (delay > s->lRunMax) s->lRunMax = delay;
  if (++s->lWindowCount >= s->lWindow) {
    s->lWindowCount = 0;
    s->lLastMin = s->lRunMin;
    s->lLastMax = s->lRunMax;
    s->lRunMin = 1000;
    s->lRunMax = 0;
    s->lSlowed = 0;
    // lThreshold was reset to 100 above, so it becomes lLastMax+10 when lLastMax exceeds 90, and
    // 100 otherwise.
    s->lThreshold = (s->lThreshold - 10 < s->lLastMax) ? s->lLastMax + 10 : s->lBaseThreshold;
  }
  // A negative delay starts a +1 step for lLower-delay frames. A window minimum above the
  // threshold starts one -1 run per window.
  if (s->lState == 1) {
    if (delay < s->lLower) {
      s->lStep = 1;
      s->lRemain = s->lLower - delay;
      s->lState = 2;
    } else if (s->lThreshold < s->lLastMin && s->lSlowed == 0) {
      s->lStep = -1;
      s->lRemain = s->lLastMin - s->lThreshold;
      s->lState = 2;
      s->lSlowed = 1;
    }
  }
  if (s->lState == 2 && s->lRemain > 0) --s->lRemain;
  // Once the countdown ends, the step returns to 0 and pacing is back in state 1.
  if (s->lRemain == 0) {
    s->lStep = 0;
    s->lState = 1;
  }
  ++s->lPaced;
  s->lResync.store(0, std::memory_order_relaxed);
  s->llPrevArrive = a;
  s->llPrevDue = d;
  return sleep > 0 ? static_cast<int32_t>(sleep) : 0;
}

void XXPlayer_SmoothWoke(XP_SMOOTH_S* s, int64_t now) { s->llPrevWake = now; }
