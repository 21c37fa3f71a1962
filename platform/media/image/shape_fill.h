// A bitmap drawn by filling one path once: rectangles and inscribed
// ellipses collected first, then one fill of one colour over a transparent
// canvas. Pictures built from many small shapes (a QR code's modules) stay
// one fill, so neighbouring shapes meet without seams.
#pragma once

#include <vector>

#include "platform/ui/view/geometry.h"
#include "platform/ui/view/image.h"

namespace pelora::media {

class ShapePath {
 public:
  struct Shape {
    bool ellipse = false;
    ui::Rect rect;  // pixels, origin at the top left
  };
  void add_rect(const ui::Rect& r) { shapes_.push_back({false, r}); }
  // The ellipse inscribed in `r`.
  void add_ellipse(const ui::Rect& r) { shapes_.push_back({true, r}); }
  bool empty() const { return shapes_.empty(); }
  const std::vector<Shape>& shapes() const { return shapes_; }

 private:
  std::vector<Shape> shapes_;
};

// A `width` x `height` pixel RGBA image (scale 1, alpha not premultiplied)
// with the path's union filled in `fill` at full opacity, edges smoothed.
// What the path leaves uncovered is white at alpha 0: still transparent,
// yet a reader that ignores alpha sees a light background, not black.
// Empty for a size below one pixel.
ui::Image fill_shape_path(int width, int height, const ShapePath& path, ui::Color fill);

}  // namespace pelora::media
