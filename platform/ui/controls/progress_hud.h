// The one loading indicator of the app: a spinner with an optional status
// line over the whole key window, faded in and out, and success and error
// end states that stay 1.0 s of pelora::clock() before it goes.
#pragma once

#include <string>

namespace pelora::ui {

class ProgressHud {
 public:
  enum class State { Hidden, Loading, Success, Error };
  static constexpr double kEndStateSeconds = 1.0;
  static constexpr double kFadeSeconds = 0.15;

  static void show_loading(const std::string& status = "");
  // Draws a shown indicator at once, fully faded in: for a caller about to
  // block the main thread, which would otherwise leave it undrawn.
  static void draw_now();
  // Takes the indicator away at once, without the fade: its pair.
  static void dismiss_now();
  static void dismiss();
  static void dismiss_with_success(const std::string& status);
  static void dismiss_with_error(const std::string& status);
  static State state();
  static std::string status();
  static bool visible();
};

}  // namespace pelora::ui
