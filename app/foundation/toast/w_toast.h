// The app's one toast: a rounded dark box with white text (or an image) near
// the bottom of the screen that fades in (0.2 s), stays `duration` seconds
// and fades out (0.8 s), then removes itself. It never takes touches, and
// toasts do not queue: a second one takes the place of the first.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/view/image.h"
#include "platform/ui/view/view.h"

namespace pelora::app {

// Runs `fn` now on the main thread, else hops it there: widgets are drawn
// only on the main thread.
void runOnMainThread(std::function<void()> fn);

class WToast : public ui::View {
 public:
  static constexpr double kFadeInSeconds = 0.2;
  static constexpr double kFadeOutSeconds = 0.8;
  static constexpr double kMinHeight = 38;
  static constexpr double kFontSize = 14;
  static constexpr double kLineHeight = 17;  // one line of the 14-point text

  WToast();

  int64_t duration() const { return duration_; }
  void setDuration(int64_t seconds) { duration_ = seconds; }

  // Calls made off the main thread are hopped to the main queue.
  static void showWithText(const std::string& text);
  static void showWithImage(const ui::Image& image);
  static void showWithTextDuration(const std::string& text, int64_t seconds);
  static void showWithImageDuration(const ui::Image& image, int64_t seconds);

  // Steps, public for the page tests that look at a toast's geometry.
  static std::shared_ptr<WToast> createWithText(const std::string& text);
  static std::shared_ptr<WToast> createWithImage(const ui::Image& image);
  void flipViewAccordingToStatusBarOrientation();
  void show();
  void hide();

 private:
  int64_t duration_ = 1;
};

}  // namespace pelora::app
