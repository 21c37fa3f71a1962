// Test helper: the texts of the toasts that appeared since the last call,
// on any window, oldest first. A toast read once is marked and not read again.
#pragma once

#include <string>
#include <vector>

#include "app/foundation/toast/w_toast.h"
#include "platform/ui/view/window.h"

namespace pelora::app::toasttest {

inline std::vector<std::string> newToastTexts() {
  constexpr int kSeen = 0x70a57;
  std::vector<std::string> out;
  for (ui::Window* w : ui::Window::windows())
    for (const auto& v : w->subviews())
      if (auto* t = dynamic_cast<WToast*>(v.get()); t && t->tag() != kSeen) {
        t->set_tag(kSeen);
        for (const auto& label : t->subviews()) out.push_back(label->text_content());
      }
  return out;
}

}  // namespace pelora::app::toasttest
