// The live page's PTZ tool bar (zoom, focus and preset in thirds) and the
// zoom/focus strip (minus, the strip's name, plus over its background
// image). Each lays its own parts out whenever the page gives it a frame.
#pragma once

#include <memory>

#include "platform/ui/controls/button.h"
#include "platform/ui/controls/image_view.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/view/view.h"

namespace pelora::app {

class ZTPTZToolView : public ui::View {
 public:
  ZTPTZToolView();
  std::shared_ptr<ui::Button> PTZButtonZoom, PTZButtonFocus, PTZButtonPreset;

 protected:
  void layout_subviews() override;
  void bounds_size_changed() override { layout_subviews(); }
};

class ZTPTZZoomView : public ui::View {
 public:
  ZTPTZZoomView();
  std::shared_ptr<ui::ImageView> PTZZoomViewBackgroundImageView;
  std::shared_ptr<ui::Button> PTZAddButton, PTZCutDownButton;
  std::shared_ptr<ui::Label> zoomFocusLabel;

 protected:
  void layout_subviews() override;
  void bounds_size_changed() override { layout_subviews(); }
};

}  // namespace pelora::app
