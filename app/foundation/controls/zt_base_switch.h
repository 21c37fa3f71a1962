// The app's switch: clear background, white track when on, a light grey
// ("#cccccc") border.
#pragma once

#include "platform/ui/controls/switch.h"

namespace pelora::app {

class ZTBaseSwitch : public ui::Switch {
 public:
  ZTBaseSwitch();
  explicit ZTBaseSwitch(const ui::Rect& frame);
  // Colours the switch for its current state (after a change by code).
  void updateColor();

 private:
  void applyLook();
};

}  // namespace pelora::app
