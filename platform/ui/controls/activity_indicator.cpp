/*
 * Draws twelve fading spokes round the view's centre and turns them one spoke per tick.
 * start_animating shows the view and starts tick, which re-arms itself after 80 for as long as
 * animating_ holds. stop_animating and the destructor break the chain by cancelling timer_.
 */
#include "platform/ui/controls/activity_indicator.h"

#include <cmath>

namespace pelora::ui {

ActivityIndicator::ActivityIndicator() : ActivityIndicator(Rect(0, 0, 20, 20)) {}

ActivityIndicator::ActivityIndicator(const Rect& frame) : View(frame) {
  set_user_interaction_enabled(false);
  set_hidden(true);
  set_draw_hook([this](Painter& p, const Rect& b) {
    const double r = std::min(b.width(), b.height()) / 2;
    for (int i = 0; i < 12; ++i) {
      // Spoke i lies at (i + step_) × 30°, with opacity rising from 0.25 at i = 0 to 1 at i = 11,
      // so each step turns the pattern by one spoke. In a 20-point view r = 10, so each spoke runs
      // from 4.5 to 9 points out and is 1.5 wide.
      double a = (i + step_) * M_PI / 6;
      double fade = 0.25 + 0.75 * i / 11.0;
      Point c{b.mid_x(), b.mid_y()};
      p.line(Point{c.x + std::cos(a) * r * 0.45, c.y + std::sin(a) * r * 0.45},
             Point{c.x + std::cos(a) * r * 0.9, c.y + std::sin(a) * r * 0.9}, color_.with_alpha(fade), r * 0.15);
    }
  });
}

ActivityIndicator::~ActivityIndicator() {
  if (timer_) Timers::cancel(timer_);
}

void ActivityIndicator::start_animating() {
  if (animating_) return;
  animating_ = true;
  set_hidden(false);
  timer_ = Timers::after(80, [this] { tick(); });
}

void ActivityIndicator::stop_animating() {
  animating_ = false;
  if (timer_) Timers::cancel(timer_);
  timer_ = 0;
  if (hides_) set_hidden(true);
}

void ActivityIndicator::set_hides_when_stopped(bool h) {
  hides_ = h;
  if (!animating_) set_hidden(h);
}

void ActivityIndicator::tick() {
  // The timer that fired is spent, so timer_ is cleared first and stop_animating never cancels it.
  timer_ = 0;
  if (!animating_) return;
  step_ = (step_ + 1) % 12;
  set_needs_display();
  timer_ = Timers::after(80, [this] { tick(); });
}

}  // namespace pelora::ui
