// The status bar's state as pages set and read it: hidden (the live page
// hides it in landscape), its text style, and its orientation, which is the
// interface's.
#pragma once

#include "platform/ui/view/screen.h"

namespace pelora::ui {

class StatusBar {
 public:
  enum class Style { Default, LightContent };
  static constexpr double kHeight = 20;
  static bool hidden();
  static void set_hidden(bool h);
  static Style style();
  static void set_style(Style s);
  static Orientation orientation() { return Screen::orientation(); }
  // Its height now: 0 while hidden.
  static double height() { return hidden() ? 0 : kHeight; }
};

}  // namespace pelora::ui
