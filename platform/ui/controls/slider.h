// A horizontal slider over a QSlider with a value between a minimum and a
// maximum; value-changed actions while dragged (continuous) or at release.
#pragma once

#include "platform/ui/controls/control.h"

namespace pelora::ui {

class Slider : public Control {
 public:
  Slider();
  explicit Slider(const Rect& frame);
  double value() const;
  void set_value(double v);  // by code: no action; clamped to the range
  void set_range(double min, double max);
  double minimum() const { return min_; }
  double maximum() const { return max_; }
  void set_continuous(bool c) { continuous_ = c; }
  std::string text_content() const override;

 private:
  double min_ = 0, max_ = 1;
  bool continuous_ = true;
  bool by_code_ = false;
};

}  // namespace pelora::ui
