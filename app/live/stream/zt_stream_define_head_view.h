// The header of one section of the user-defined stream sheet: a button over
// the whole header (its tag is the section + 10) holding the section's
// title on the left, the chosen value on the right, the fold arrow and a
// line at the bottom.
#pragma once

#include <memory>

#include "platform/ui/controls/button.h"
#include "platform/ui/controls/image_view.h"
#include "platform/ui/controls/label.h"

namespace pelora::app {

class ZTStreamDefineHeadView : public ui::View {
 public:
  explicit ZTStreamDefineHeadView(const ui::Rect& frame);

  std::shared_ptr<ui::Button> button;
  std::shared_ptr<ui::Label> leftLabel;
  std::shared_ptr<ui::Label> rightLabel;
  std::shared_ptr<ui::ImageView> imageView;
  std::shared_ptr<ui::ImageView> lineImageView;
};

}  // namespace pelora::app
