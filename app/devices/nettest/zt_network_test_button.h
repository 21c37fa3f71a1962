// The network test's start button: for now a plain image button with its
// title.
#pragma once

#include "platform/ui/controls/button.h"

namespace pelora::app {

class ZTNetworkTestButton : public ui::Button {
 public:
  explicit ZTNetworkTestButton(const ui::Rect& frame) : ui::Button(frame) {}
};

}  // namespace pelora::app
