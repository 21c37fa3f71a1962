/*
 * Keeps the screen state in file-level variables set by configure and set_orientation, and bounds
 * swaps the portrait width and height in either landscape orientation.
 */
#include "platform/ui/view/screen.h"

#include <cmath>

namespace pelora::ui {
namespace {
Size g_portrait{320, 568};
double g_scale = 1.0;
Orientation g_orientation = Orientation::Portrait;
}  // namespace

Rect Screen::bounds() {
  if (is_landscape(g_orientation)) return Rect(0, 0, g_portrait.height, g_portrait.width);
  return Rect(0, 0, g_portrait.width, g_portrait.height);
}
double Screen::scale() { return g_scale; }
Orientation Screen::orientation() { return g_orientation; }
void Screen::configure(Size portrait_points, double scale) {
  g_portrait = portrait_points;
  // A scale of zero or below becomes 1, so to_points never divides by zero.
  g_scale = scale > 0 ? scale : 1.0;
}
void Screen::set_orientation(Orientation o) { g_orientation = o; }
int Screen::to_pixels(double points) { return static_cast<int>(std::lround(points * g_scale)); }
double Screen::to_points(int pixels) { return pixels / g_scale; }

}  // namespace pelora::ui
