// An on/off switch over a checkable QAbstractButton, with the colours the
// app's switch sets (track when on and off, knob, its shadow, border).
#pragma once

#include "platform/ui/controls/control.h"

namespace pelora::ui {

class Switch : public Control {
 public:
  Switch();
  explicit Switch(const Rect& frame);
  bool is_on() const;
  void set_on(bool on);  // by code: no action
  void set_on_tint(Color c);
  void set_off_tint(Color c);
  void set_thumb_tint(Color c);
  void set_border_color(Color c);
  // The knob's shadow, drawn a point below it; a clear colour draws none.
  void set_shadow_color(Color c);
  Color on_tint() const { return on_; }
  Color off_tint() const { return off_; }
  Color thumb_tint() const { return thumb_; }
  Color border_color() const { return border_; }
  Color shadow_color() const { return shadow_; }
  std::string text_content() const override { return is_on() ? "on" : "off"; }

 private:
  Color on_ = Color::rgb(76, 217, 100);
  Color off_ = Color::white();
  Color thumb_ = Color::white();
  Color border_ = Color::rgb(229, 229, 229);
  Color shadow_ = Color{0.5, 0.5, 0.5, 0.5};
};

}  // namespace pelora::ui
