// The drawing hook's painter: what a page with custom drawing may do, in
// points of the view being drawn.
#pragma once

#include <string>

#include "platform/ui/view/font.h"
#include "platform/ui/view/geometry.h"
#include "platform/ui/view/image.h"

namespace pelora::ui {

class Painter {
 public:
  virtual ~Painter() = default;
  virtual void fill_rect(const Rect& r, Color c) = 0;
  virtual void stroke_rect(const Rect& r, Color c, double width) = 0;
  virtual void fill_ellipse(const Rect& r, Color c) = 0;
  virtual void line(Point a, Point b, Color c, double width) = 0;
  virtual void text(const Rect& r, const std::string& s, const Font& f, Color c, TextAlignment align) = 0;
  virtual void image(const Rect& r, const Image& img) = 0;
};

}  // namespace pelora::ui
