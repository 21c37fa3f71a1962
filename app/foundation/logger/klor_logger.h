// The app's log sinks, set up once at launch on the main thread before
// anything is logged: the console and the system log, with console colours
// for three levels (info purple, debug black, verbose blue; no background).
#pragma once

namespace pelora::app {

class KLORLogger {
 public:
  // Colours on.
  static void init();
  static void initWithColorsEnabled(bool enabled);
};

}  // namespace pelora::app
