// The app's button whose caller sets a title and a background image for each
// state (normal, highlighted, selected, disabled); the platform button looks
// the state up and falls back to the normal one.
#pragma once

#include "platform/ui/controls/button.h"

namespace pelora::app {

class ZTBaseAlternateButton : public ui::Button {
 public:
  using ui::Button::Button;
};

}  // namespace pelora::app
