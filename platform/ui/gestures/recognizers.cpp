/*
 * Implements the tap, long-press, pan and pinch recognisers as state machines fed by the base
 * class's touch callbacks. Each moves itself through Possible, Began/Changed, Ended or Failed with
 * set_state. Tap and long press schedule Timers callbacks that hold only a weak reference, so a
 * timer firing after its recogniser is gone does nothing. Their destructors and on_reset cancel
 * pending timers. Pan and pinch sample pelora::clock() on each move to derive velocity, measuring
 * from a centroid or finger distance captured when touches begin.
 */
#include "platform/ui/gestures/recognizers.h"

#include <cmath>

#include "common/clock.h"
#include "platform/ui/view/view.h"

namespace pelora::ui {
namespace {
// Straight-line distance in points between two points.
double dist(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }
}  // namespace

// ---------------------------------------------------------------- tap

TapGestureRecognizer::~TapGestureRecognizer() {
  if (wait_) Timers::cancel(wait_);
}

void TapGestureRecognizer::on_touches_began(const std::vector<Touch>& t) {
  // A new touch arriving while the wait runs means the next tap came in time, so the expiry must
  // not fail the gesture.
  if (wait_) {
    Timers::cancel(wait_);
    wait_ = 0;
  }
  // More fingers than the tap needs fail it at once; a one-finger tap fails as soon as a second
  // finger lands.
  if (number_of_touches() > touches_needed_) {
    set_state(GestureState::Failed);
    return;
  }
  // start_ is fixed at the first finger of the first tap. Each later tap must land within four
  // times kMaxMovement, 40 points, of it.
  if (number_of_touches() == 1 && done_ == 0) start_ = t.front().window_point;
  else if (done_ > 0 && dist(t.front().window_point, start_) > kMaxMovement * 4) {
    set_state(GestureState::Failed);
    return;
  }
  // Peak finger count of this tap, checked against touches_needed_ when it lifts.
  max_touches_ = std::max(max_touches_, number_of_touches());
}

void TapGestureRecognizer::on_touches_moved(const std::vector<Touch>& t) {
  for (auto& x : t) {
    // Movement is limited to kMaxMovement only during the first tap; later taps are bounded only
    // by where they land.
    if (dist(x.window_point, start_) > kMaxMovement && done_ == 0) {
      set_state(GestureState::Failed);
      return;
    }
  }
}

void TapGestureRecognizer::on_touches_ended(const std::vector<Touch>&) {
  // Only the last lift finishes a tap.
  if (number_of_touches() > 1) return;  // other fingers still down
  // A tap whose peak finger count differs from touches_needed_ fails here, for example a
  // one-finger touch on a two-finger tap.
  if (max_touches_ != touches_needed_) {
    set_state(GestureState::Failed);
    return;
  }
  // With taps_ = 2, the first lift makes done_ 1 and arms the wait. The second press cancels the
  // wait, and the second lift makes done_ 2 and ends the gesture.
  ++done_;
  max_touches_ = 0;
  if (done_ >= taps_) {
    set_state(GestureState::Ended);
    return;
  }
  arm_wait();
}

void TapGestureRecognizer::arm_wait() {
  // The weak reference lets the recogniser be destroyed while the timer is queued; the callback
  // then returns without touching it.
  std::weak_ptr<GestureRecognizer> self = weak_from_this();
  wait_ = Timers::after(kTapWaitMs, [self] {
    auto g = std::static_pointer_cast<TapGestureRecognizer>(self.lock());
    if (!g) return;
    g->wait_ = 0;
    // Only an undecided recogniser fails on expiry; one that already ended or failed keeps its
    // state.
    if (g->state() == GestureState::Possible) g->set_state(GestureState::Failed);
  });
}

void TapGestureRecognizer::on_reset() {
  if (wait_) Timers::cancel(wait_);
  wait_ = 0;
  // start_ is left as is because the first touch of the next gesture overwrites it.
  done_ = 0;
  max_touches_ = 0;
}

// ---------------------------------------------------------------- long press

LongPressGestureRecognizer::~LongPressGestureRecognizer() {
  if (timer_) Timers::cancel(timer_);
}

void LongPressGestureRecognizer::on_touches_began(const std::vector<Touch>& t) {
  // A second finger fails a press that is still waiting; once the press has begun, extra fingers
  // are ignored.
  if (number_of_touches() > 1) {
    if (state() == GestureState::Possible) set_state(GestureState::Failed);
    return;
  }
  start_ = t.front().window_point;
  std::weak_ptr<GestureRecognizer> self = weak_from_this();
  // minimum_duration is in seconds, so 0.5 becomes 500 ms.
  timer_ = Timers::after(std::llround(minimum_duration * 1000), [self] {
    auto g = std::static_pointer_cast<LongPressGestureRecognizer>(self.lock());
    if (!g) return;
    g->timer_ = 0;
    // Begins only if nothing has failed the press in the meantime and a finger is still down.
    if (g->state() == GestureState::Possible && g->number_of_touches() > 0) g->set_state(GestureState::Began);
  });
}

void LongPressGestureRecognizer::on_touches_moved(const std::vector<Touch>& t) {
  if (state() == GestureState::Possible) {
    // Before the delay the finger may stray up to allowable_movement points from where it came
    // down. After Began, any movement is reported as Changed.
    if (dist(t.front().window_point, start_) > allowable_movement) set_state(GestureState::Failed);
  } else if (state() == GestureState::Began || state() == GestureState::Changed) {
    set_state(GestureState::Changed);
  }
}

void LongPressGestureRecognizer::on_touches_ended(const std::vector<Touch>&) {
  // Lifting before the delay, for example at 400 ms of 500, fails the press.
  if (state() == GestureState::Possible) set_state(GestureState::Failed);
  else if (state() == GestureState::Began || state() == GestureState::Changed) set_state(GestureState::Ended);
}

void LongPressGestureRecognizer::on_reset() {
  if (timer_) Timers::cancel(timer_);
  timer_ = 0;
}

// ---------------------------------------------------------------- pan

Point PanGestureRecognizer::translation_in(const View* v) const {
  // Current centroid in window coordinates.
  Point now = location_in(nullptr);
  if (!v) return Point{now.x - start_.x, now.y - start_.y};
  // Converting both ends into v gives the translation in v's own units. With v null, the
  // translation is in window points.
  Point a = v->convert_point_from(start_, nullptr);
  Point b = v->convert_point_from(now, nullptr);
  return Point{b.x - a.x, b.y - a.y};
}

void PanGestureRecognizer::set_translation(Point t, const View* v) {
  Point now = location_in(nullptr);
  // Window and view scale agree in this layer apart from zoomed views.
  start_ = Point{now.x - t.x, now.y - t.y};
}

// v is ignored; the result is always window points per second.
Point PanGestureRecognizer::velocity_in(const View*) const { return velocity_; }

void PanGestureRecognizer::on_touches_began(const std::vector<Touch>&) {
  // Too many fingers fail a pan that has not begun; a running pan ignores the extra finger.
  if (number_of_touches() > maximum_touches) {
    if (state() == GestureState::Possible) set_state(GestureState::Failed);
    return;
  }
  // A new finger restarts the measure from the new centroid.
  Point c = location_in(nullptr);
  // Keeps the running translation across the jump in centroid. With translation (30,0) and a new
  // centroid at (100,50), start_ becomes (70,50) and the translation stays (30,0). Before Began,
  // the start is simply the new centroid.
  Point tr = state() == GestureState::Possible ? Point{} : translation_in(nullptr);
  start_ = Point{c.x - tr.x, c.y - tr.y};
  last_ = c;
  last_ms_ = pelora::clock().now_ms();
  velocity_ = Point{};
}

void PanGestureRecognizer::on_touches_moved(const std::vector<Touch>&) {
  Point c = location_in(nullptr);
  int64_t now = pelora::clock().now_ms();
  // Skips the velocity update when no time has passed, which avoids dividing by zero. For example,
  // 12 points in 20 ms gives 600 points per second.
  if (now > last_ms_) {
    double dt = (now - last_ms_) / 1000.0;
    velocity_ = Point{(c.x - last_.x) / dt, (c.y - last_.y) / dt};
  }
  last_ = c;
  last_ms_ = now;
  if (state() == GestureState::Possible) {
    if (number_of_touches() < minimum_touches) return;
    // Begins once the centroid is 10 points or more from the start with at least minimum_touches
    // fingers down.
    if (dist(c, start_) >= kHysteresis) set_state(GestureState::Began);
  } else if (state() == GestureState::Began || state() == GestureState::Changed) {
    set_state(GestureState::Changed);
  }
}

void PanGestureRecognizer::on_touches_ended(const std::vector<Touch>&) {
  // While more than one touch is counted, a lift does not end the pan, the same rule the tap uses
  // for remaining fingers.
  if (number_of_touches() > 1) return;
  if (state() == GestureState::Possible) set_state(GestureState::Failed);
  else if (state() == GestureState::Began || state() == GestureState::Changed) set_state(GestureState::Ended);
}

void PanGestureRecognizer::on_reset() {
  // start_ and last_ are recomputed by the next on_touches_began.
  velocity_ = Point{};
}

// ---------------------------------------------------------------- pinch

double PinchGestureRecognizer::distance() const {
  // Only the first two touches are used; with fewer than two the distance is 0.
  if (number_of_touches() < 2) return 0;
  return dist(touches()[0].window_point, touches()[1].window_point);
}

void PinchGestureRecognizer::set_scale(double s) {
  // Rebases so the current finger distance maps to s and later moves scale from there.
  base_scale_ = s;
  start_distance_ = distance();
  scale_ = s;
}

void PinchGestureRecognizer::on_touches_began(const std::vector<Touch>&) {
  // The baseline is captured only when the second finger lands; a third finger does not rebase it.
  if (number_of_touches() == 2) {
    start_distance_ = distance();
    base_scale_ = scale_;
    last_ms_ = pelora::clock().now_ms();
  }
}

void PinchGestureRecognizer::on_touches_moved(const std::vector<Touch>&) {
  if (number_of_touches() < 2 || start_distance_ <= 0) return;
  double d = distance();
  // Fingers 100 points apart at the start and 200 now, with base 1, give 2.0; at 50 points they
  // give 0.5.
  double next = base_scale_ * d / start_distance_;
  int64_t now = pelora::clock().now_ms();
  // Velocity is in scale units per second over the last move, skipped when no time has passed.
  if (now > last_ms_) velocity_ = (next - scale_) / ((now - last_ms_) / 1000.0);
  last_ms_ = now;
  if (state() == GestureState::Possible) {
    // A distance change under kThreshold, 4 points, leaves the pinch undecided and the scale
    // unchanged.
    if (std::abs(d - start_distance_) < kThreshold) return;
    scale_ = next;
    set_state(GestureState::Began);
  } else if (state() == GestureState::Began || state() == GestureState::Changed) {
    scale_ = next;
    set_state(GestureState::Changed);
  }
}

void PinchGestureRecognizer::on_touches_ended(const std::vector<Touch>&) {
  // Lifting either finger ends the pinch.
  if (state() == GestureState::Possible) set_state(GestureState::Failed);
  else if (state() == GestureState::Began || state() == GestureState::Changed) set_state(GestureState::Ended);
}

void PinchGestureRecognizer::on_reset() {
  // Each gesture starts at scale 1, so one pinch's scale does not carry into the next.
  scale_ = 1;
  base_scale_ = 1;
  start_distance_ = 0;
  velocity_ = 0;
}

}  // namespace pelora::ui
