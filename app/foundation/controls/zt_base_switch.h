// The app's switch: clear background, white track when on, a light grey
// ("#cccccc") border, and a knob without shadow that is green ("#35ce00")
// when on and grey ("#aaaaaa") when off once coloured for its state.
#pragma once

#include "platform/ui/controls/switch.h"

namespace pelora::app {

class ZTBaseSwitch : public ui::Switch {
 public:
  ZTBaseSwitch();
  explicit ZTBaseSwitch(const ui::Rect& frame);
  // Colours the knob for the current state; the screens call it when they
  // set a switch up and after the user flips it.
  void updateColor();

 private:
  void applyLook();
};

}  // namespace pelora::app
