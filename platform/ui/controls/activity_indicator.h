// A spinning activity mark that turns on pelora::clock() while animating and
// hides when stopped unless told otherwise.
#pragma once

#include "platform/ui/view/timers.h"
#include "platform/ui/view/view.h"

namespace pelora::ui {

class ActivityIndicator : public View {
 public:
  ActivityIndicator();
  explicit ActivityIndicator(const Rect& frame);
  ~ActivityIndicator() override;
  void start_animating();
  void stop_animating();
  bool is_animating() const { return animating_; }
  void set_hides_when_stopped(bool h);
  void set_color(Color c) { color_ = c; set_needs_display(); }
  int step() const { return step_; }

 private:
  void tick();
  bool animating_ = false;
  bool hides_ = true;
  int step_ = 0;
  Color color_ = Color::gray();
  Timers::Id timer_ = 0;
};

}  // namespace pelora::ui
