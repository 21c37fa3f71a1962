// The logical screen: its size in points (the tests pick 320x480, 320x568,
// 375x667 or 414x736), its scale to pixels and the interface orientation.
// Windows and pages read their sizes from here; a rotation swaps the sides.
#pragma once

#include "platform/ui/view/geometry.h"

namespace pelora::ui {

enum class Orientation { Portrait = 1, PortraitUpsideDown = 2, LandscapeLeft = 4, LandscapeRight = 3 };
inline bool is_landscape(Orientation o) { return o == Orientation::LandscapeLeft || o == Orientation::LandscapeRight; }

class Screen {
 public:
  // Bounds in points: width and height follow the current orientation.
  static Rect bounds();
  static double scale();
  static Orientation orientation();
  // Sets the portrait size in points and the pixels per point.
  static void configure(Size portrait_points, double scale);
  // Only the screen's record: the window rotation in screens/ calls this.
  static void set_orientation(Orientation o);
  static int to_pixels(double points);
  static double to_points(int pixels);
};

}  // namespace pelora::ui
