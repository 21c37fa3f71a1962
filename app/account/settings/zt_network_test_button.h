// The device network test's start button: its picture fills the button and
// its title, 80 x 40 points, lies centred over the picture's bottom edge.
#pragma once

#include <functional>
#include <string>

#include "platform/ui/controls/button.h"

namespace pelora::app {

class ZTNetworkTestButton : public ui::Button {
 public:
  static constexpr double kTitleWidth = 80;
  static constexpr double kTitleHeight = 40;

  // The picture by name (the app's own drawings) and the title for the
  // normal state, `action` on a touch that ends inside, the title in
  // `titleColor` and the system font of `fontSize` points, centred.
  ZTNetworkTestButton(const ui::Rect& frame, const std::string& imageName, std::function<void()> action,
                      const std::string& title, ui::Color titleColor, double fontSize);

  // (0, 0, w, h) and ((w - 80) / 2, h - 40, 80, 40) of the content rectangle.
  static ui::Rect imageRectForContentRect(const ui::Rect& contentRect);
  static ui::Rect titleRectForContentRect(const ui::Rect& contentRect);

  std::optional<ui::Rect> image_rect_for_content_rect(const ui::Rect& content) const override {
    return imageRectForContentRect(content);
  }
  std::optional<ui::Rect> title_rect_for_content_rect(const ui::Rect& content) const override {
    return titleRectForContentRect(content);
  }
};

}  // namespace pelora::app
