// The gesture recognisers the pages use. Timing reads pelora::clock():
// a tap that another tap count must fail first waits for the double-tap
// window; a long press begins after 0.5 s with the finger within 10 points.
#pragma once

#include <cstdint>

#include "platform/ui/view/gesture.h"
#include "platform/ui/view/timers.h"

namespace pelora::ui {

// Discrete: recognised (Ended) when the required taps finish within the
// allowed movement, each next tap within the wait.
class TapGestureRecognizer : public GestureRecognizer {
 public:
  static constexpr double kMaxMovement = 10;   // points
  static constexpr int64_t kTapWaitMs = 350;   // between taps, and the double-tap window
  explicit TapGestureRecognizer(int taps = 1, int touches = 1) : taps_(taps), touches_needed_(touches) {}
  ~TapGestureRecognizer() override;
  int taps_required() const { return taps_; }
  void set_taps_required(int n) { taps_ = n; }
  const char* kind() const override { return "tap"; }

 protected:
  void on_touches_began(const std::vector<Touch>& t) override;
  void on_touches_moved(const std::vector<Touch>& t) override;
  void on_touches_ended(const std::vector<Touch>& t) override;
  void on_reset() override;

 private:
  void arm_wait();
  int taps_;
  int touches_needed_;
  int done_ = 0;
  int max_touches_ = 0;
  Point start_;
  Timers::Id wait_ = 0;
};

// Continuous: Began once the finger stayed down `minimum_duration` within
// `allowable_movement`; Changed as it moves; Ended when it lifts.
class LongPressGestureRecognizer : public GestureRecognizer {
 public:
  LongPressGestureRecognizer() = default;
  ~LongPressGestureRecognizer() override;
  double minimum_duration = 0.5;      // seconds
  double allowable_movement = 10;     // points
  const char* kind() const override { return "long-press"; }

 protected:
  void on_touches_began(const std::vector<Touch>& t) override;
  void on_touches_moved(const std::vector<Touch>& t) override;
  void on_touches_ended(const std::vector<Touch>& t) override;
  void on_reset() override;

 private:
  Point start_;
  Timers::Id timer_ = 0;
};

// Continuous: Began once the finger moved 10 points; translation and
// velocity in any view's coordinates.
class PanGestureRecognizer : public GestureRecognizer {
 public:
  static constexpr double kHysteresis = 10;
  const char* kind() const override { return "pan"; }
  int minimum_touches = 1;
  int maximum_touches = 10;
  Point translation_in(const View* v) const;
  void set_translation(Point t, const View* v);
  // Points per second, over the last movement.
  Point velocity_in(const View* v) const;

 protected:
  void on_touches_began(const std::vector<Touch>& t) override;
  void on_touches_moved(const std::vector<Touch>& t) override;
  void on_touches_ended(const std::vector<Touch>& t) override;
  void on_reset() override;

 private:
  Point start_;       // window coordinates of the centroid at the start
  Point last_;
  int64_t last_ms_ = 0;
  Point velocity_;    // window points per second
};

// Continuous, two fingers: scale is the fingers' distance over the distance
// when they both came down.
class PinchGestureRecognizer : public GestureRecognizer {
 public:
  static constexpr double kThreshold = 4;  // points of distance change before it begins
  const char* kind() const override { return "pinch"; }
  double scale() const { return scale_; }
  void set_scale(double s);
  double velocity() const { return velocity_; }

 protected:
  void on_touches_began(const std::vector<Touch>& t) override;
  void on_touches_moved(const std::vector<Touch>& t) override;
  void on_touches_ended(const std::vector<Touch>& t) override;
  void on_reset() override;

 private:
  double distance() const;
  double start_distance_ = 0;
  double base_scale_ = 1;
  double scale_ = 1;
  double velocity_ = 0;
  int64_t last_ms_ = 0;
};

}  // namespace pelora::ui
