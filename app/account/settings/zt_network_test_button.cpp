/*
 * Builds a button whose picture fills the whole content area and whose 80 x 40 title sits centred
 * along the bottom edge, over the picture.
 */
#include "app/account/settings/zt_network_test_button.h"

#include "platform/media/icons/icons.h"

namespace pelora::app {

ZTNetworkTestButton::ZTNetworkTestButton(const ui::Rect& frame, const std::string& imageName,
                                         std::function<void()> action, const std::string& title,
                                         ui::Color titleColor, double fontSize)
    : ui::Button(frame) {
  set_image(media::icon(imageName));
  set_title(title);
  // The action is attached only when one is given, so a default-constructed std::function is never
  // stored or called.
  if (action) add_target(ui::ControlEvent::TouchUpInside, [action = std::move(action)](ui::Control&) { action(); });
  set_title_color(titleColor);
  set_font(ui::Font::system(fontSize));
  set_title_alignment(ui::TextAlignment::Center);
}

ui::Rect ZTNetworkTestButton::imageRectForContentRect(const ui::Rect& contentRect) {
  return {0, 0, contentRect.width(), contentRect.height()};
}

ui::Rect ZTNetworkTestButton::titleRectForContentRect(const ui::Rect& contentRect) {
  // For a 100 x 100 content area this gives x = (100 - 80) / 2 = 10 and y = 100 - 40 = 60, so the
  // title rectangle is (10, 60, 80, 40).
  return {(contentRect.width() - kTitleWidth) / 2, contentRect.height() - kTitleHeight, kTitleWidth, kTitleHeight};
}

}  // namespace pelora::app
