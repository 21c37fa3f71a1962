// Points, sizes, rectangles, colours and affine transforms of the view layer.
// All geometry is in points of the logical screen; the screen's scale turns
// points into pixels only where Qt widgets are placed and painted.
#pragma once

#include <cstdint>
#include <string>

namespace pelora::ui {

struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

struct EdgeInsets {
  double top = 0, left = 0, bottom = 0, right = 0;
  bool operator==(const EdgeInsets&) const = default;
};

struct Rect {
  Point origin;
  Size size;
  Rect() = default;
  Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}
  Rect(Point o, Size s) : origin(o), size(s) {}
  bool operator==(const Rect&) const = default;

  double x() const { return origin.x; }
  double y() const { return origin.y; }
  double width() const { return size.width; }
  double height() const { return size.height; }
  double min_x() const { return origin.x; }
  double min_y() const { return origin.y; }
  double max_x() const { return origin.x + size.width; }
  double max_y() const { return origin.y + size.height; }
  double mid_x() const { return origin.x + size.width / 2; }
  double mid_y() const { return origin.y + size.height / 2; }
  bool empty() const { return size.width <= 0 || size.height <= 0; }
  // Half-open on the far edges, as hit testing needs.
  bool contains(Point p) const { return p.x >= min_x() && p.x < max_x() && p.y >= min_y() && p.y < max_y(); }
  bool intersects(const Rect& o) const {
    return !empty() && !o.empty() && min_x() < o.max_x() && o.min_x() < max_x() && min_y() < o.max_y() && o.min_y() < max_y();
  }
  Rect inset(const EdgeInsets& in) const {
    return Rect(origin.x + in.left, origin.y + in.top, size.width - in.left - in.right, size.height - in.top - in.bottom);
  }
  Rect offset(double dx, double dy) const { return Rect(origin.x + dx, origin.y + dy, size.width, size.height); }
};

// An RGBA colour with components 0..1.
struct Color {
  double r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Color&) const = default;

  static Color rgb(int r, int g, int b, double a = 1.0) { return Color{r / 255.0, g / 255.0, b / 255.0, a}; }
  static Color clear() { return Color{}; }
  static Color black() { return Color{0, 0, 0, 1}; }
  static Color white() { return Color{1, 1, 1, 1}; }
  static Color gray() { return Color{0.5, 0.5, 0.5, 1}; }
  static Color light_gray() { return Color{2 / 3.0, 2 / 3.0, 2 / 3.0, 1}; }
  static Color red() { return Color{1, 0, 0, 1}; }
  static Color blue() { return Color{0, 0, 1, 1}; }
  // "#RRGGBB", "RRGGBB", "0xRRGGBB", "#AARRGGBB" (any case, surrounding spaces
  // ignored). A text of any other shape gives the clear colour, as the theme
  // code expects of a missing or broken entry.
  static Color from_hex(const std::string& text);
  Color with_alpha(double alpha) const { return Color{r, g, b, alpha}; }
  uint32_t argb32() const;
};

// A 2-D affine transform: x' = a x + c y + tx, y' = b x + d y + ty.
struct Transform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  bool operator==(const Transform&) const = default;
  static Transform identity() { return Transform{}; }
  static Transform scale(double sx, double sy) { return Transform{sx, 0, 0, sy, 0, 0}; }
  static Transform translation(double x, double y) { return Transform{1, 0, 0, 1, x, y}; }
  static Transform rotation(double radians);
  bool is_identity() const { return *this == Transform{}; }
  Transform concat(const Transform& then) const;  // this, then `then`
  Point apply(Point p) const { return Point{a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
  // Bounding box of `r` transformed.
  Rect apply(const Rect& r) const;
};

}  // namespace pelora::ui
