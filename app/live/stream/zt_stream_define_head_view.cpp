/*
 * Builds the section header's subviews at fixed offsets from the frame's width W and height H,
 * with every piece placed inside the full-size button.
 */
#include "app/live/stream/zt_stream_define_head_view.h"

#include "platform/ui/view/screen.h"

namespace pelora::app {

ZTStreamDefineHeadView::ZTStreamDefineHeadView(const ui::Rect& frame) : ui::View(frame) {
  const double W = frame.width(), H = frame.height();
  button = std::make_shared<ui::Button>(ui::Rect(0, 0, W, H));
  add_subview(button);

  // The title spans W - 180 from x = 5, and the value label ends at W - 50, clear of the 25-point
  // arrow at W - 40; at W = 320 that gives 5–145, 150–270 and 280–305.
  leftLabel = std::make_shared<ui::Label>(ui::Rect(5, 0, W - 180, H));
  leftLabel->set_text_color(ui::Color::black());
  leftLabel->set_alignment(ui::TextAlignment::Left);
  leftLabel->set_font(ui::Font::system(17));
  leftLabel->set_number_of_lines(0);
  button->add_subview(leftLabel);

  rightLabel = std::make_shared<ui::Label>(ui::Rect(W - 170, 0, 120, H));
  rightLabel->set_alignment(ui::TextAlignment::Right);
  rightLabel->set_font(ui::Font::system(17));
  rightLabel->set_number_of_lines(0);
  button->add_subview(rightLabel);

  imageView = std::make_shared<ui::ImageView>(ui::Rect(W - 40, (H - 25) / 2, 25, 25));
  button->add_subview(imageView);

  // The separator runs the screen's width rather than the header's, one point high along the
  // bottom edge.
  lineImageView = std::make_shared<ui::ImageView>(ui::Rect(0, H - 1, ui::Screen::bounds().width(), 1));
  lineImageView->set_image(ui::Image::named("share_line"));
  button->add_subview(lineImageView);
}

}  // namespace pelora::app
