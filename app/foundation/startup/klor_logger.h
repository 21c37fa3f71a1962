// The app's logging set-up, once at launch before anything is logged: the
// console and the system log as sinks, console colours for three levels.
#pragma once

namespace pelora::app {

class KLORLogger {
 public:
  // initWithColorsEnabled(true).
  static void init();
  // Both sinks on; console colours on or off; info purple, debug black,
  // verbose blue (foreground only).
  static void initWithColorsEnabled(bool enabled);
};

}  // namespace pelora::app
