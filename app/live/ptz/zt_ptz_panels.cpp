#include "app/live/ptz/zt_ptz_panels.h"

#include <algorithm>

#include "platform/ui/view/image.h"
#include "platform/ui/view/stretch.h"

namespace pelora::app {

namespace {

constexpr double kLargeStripWidth = 190;

std::shared_ptr<ui::Button> twoImageButton(const char* normal, const char* second, unsigned secondState) {
  auto b = std::make_shared<ui::Button>();
  b->set_image(ui::Image::named(normal));
  b->set_image(ui::Image::named(second), secondState);
  return b;
}

}  // namespace

ZTPTZToolView::ZTPTZToolView() {
  set_background_color(ui::Color::rgb(245, 245, 245));
  // The zoom images' separator is a full-width low line, as the image files are named.
  PTZButtonZoom = twoImageButton("zoom＿1", "zoom＿2", ui::kStateSelected);
  PTZButtonFocus = twoImageButton("focus_1", "focus_2", ui::kStateSelected);
  PTZButtonPreset = twoImageButton("preset_1", "preset_2", ui::kStateSelected);
  add_subview(PTZButtonZoom);
  add_subview(PTZButtonFocus);
  add_subview(PTZButtonPreset);
}

void ZTPTZToolView::layout_subviews() {
  if (!PTZButtonPreset) return;
  const double w = bounds().width(), h = bounds().height();
  const double third = w / 3;
  const double side = std::min(h, third);
  int i = 0;
  for (auto* b : {&PTZButtonZoom, &PTZButtonFocus, &PTZButtonPreset})
    (*b)->set_frame(ui::Rect(i++ * third + (third - side) / 2, (h - side) / 2, side, side));
}

ZTPTZZoomView::ZTPTZZoomView() : ui::View(ui::Rect(0, 0, 150, 40)) {
  PTZZoomViewBackgroundImageView = std::make_shared<ui::ImageView>(ui::Image::named("background_zoomandfocus"));
  PTZZoomViewBackgroundImageView->set_content_mode(ui::ContentMode::ScaleToFill);
  PTZCutDownButton = twoImageButton("PTZ_cutback_normal", "PTZ_cutback", ui::kStateHighlighted);
  PTZAddButton = twoImageButton("PTZ_add_normal", "PTZ_add", ui::kStateHighlighted);
  zoomFocusLabel = std::make_shared<ui::Label>();
  zoomFocusLabel->set_font(ui::Font::system(14));
  zoomFocusLabel->set_alignment(ui::TextAlignment::Center);
  zoomFocusLabel->set_text_color(ui::Color::from_hex("#333333"));
  add_subview(PTZZoomViewBackgroundImageView);
  add_subview(PTZCutDownButton);
  add_subview(zoomFocusLabel);
  add_subview(PTZAddButton);
  layout_subviews();
}

void ZTPTZZoomView::layout_subviews() {
  if (!PTZAddButton) return;
  const double w = bounds().width(), h = bounds().height();
  const double quarter = w / 4;
  // The large phone's strip (190 wide) keeps its buttons 14 points in from
  // its sides and names the strip at 16 points.
  const bool large = w >= kLargeStripWidth;
  const double inset = large ? 14 : 0;
  // The background picture is a small rounded frame: stretched whole over
  // the strip its corners turned to ovals, so only its straight parts stretch.
  // Its corners round off within 6 of its 24 points; a cap of half the
  // picture would leave no middle to stretch and the strip hollow.
  PTZZoomViewBackgroundImageView->set_frame(ui::Rect(0, 0, w, h));
  // A plain fill under the picture would square its round corners off: the
  // fill stands in only when there is no picture.
  const ui::Image background =
      ui::stretched_keeping_caps(ui::Image::named("background_zoomandfocus"), {6, 6, 6, 6}, {w, h});
  PTZZoomViewBackgroundImageView->set_image(background);
  PTZZoomViewBackgroundImageView->set_background_color(background.empty() ? ui::Color::rgb(245, 245, 245)
                                                                          : ui::Color::clear());
  PTZCutDownButton->set_frame(ui::Rect(inset, 0, quarter, h));
  zoomFocusLabel->set_frame(ui::Rect(inset + quarter, 0, std::max(0.0, w - 2 * (quarter + inset)), h));
  PTZAddButton->set_frame(ui::Rect(w - inset - quarter, 0, quarter, h));
  zoomFocusLabel->set_font(ui::Font::system(large ? 16 : 14));
}

}  // namespace pelora::app
