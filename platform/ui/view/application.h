// The application object: the Qt application, the default CJK-capable font
// and the event loop. Tests use ensure_headless(), which runs on Qt's
// offscreen platform unless a display was chosen.
#pragma once

#include <string>

namespace pelora::ui {

class Application {
 public:
  Application(int& argc, char** argv);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  int run();
  static void quit(int code = 0);
  // Runs pending Qt events once (timers due on pelora::clock() included).
  static void process_events();
  static bool exists();
  static void ensure_headless();
  // The family the default font uses (empty when the CJK font is missing).
  static std::string default_family();
};

}  // namespace pelora::ui
