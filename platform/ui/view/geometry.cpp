/*
 * Parses hex colour text, packs colours into 32-bit ARGB words, and composes and applies affine
 * transforms, including the bounding box of a transformed rectangle.
 */
#include "platform/ui/view/geometry.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace pelora::ui {

Color Color::from_hex(const std::string& text) {
  std::string s;
  for (char ch : text)
    if (!std::isspace(static_cast<unsigned char>(ch))) s += ch;
  if (s.rfind("#", 0) == 0) s.erase(0, 1);
  else if (s.rfind("0x", 0) == 0 || s.rfind("0X", 0) == 0) s.erase(0, 2);
  if (s.size() != 6 && s.size() != 8) return Color::clear();
  uint32_t v = 0;
  for (char ch : s) {
    int digit;
    if (ch >= '0' && ch <= '9') digit = ch - '0';
    else if (ch >= 'a' && ch <= 'f') digit = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F') digit = ch - 'A' + 10;
    else return Color::clear();
    v = v * 16 + static_cast<uint32_t>(digit);
  }
  // With eight digits the top byte is alpha: "#80FF0000" gives alpha 128/255 ≈ 0.5 and red 255;
  // six digits never reach bits 24–31, so alpha stays 1.
  double alpha = s.size() == 8 ? ((v >> 24) & 0xff) / 255.0 : 1.0;
  return Color::rgb((v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff, alpha);
}

uint32_t Color::argb32() const {
  // Components are clamped to 0..1 and rounded, so 0.5 packs as 128 and out-of-range values
  // saturate at 0 or 255.
  auto c = [](double v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  return c(a) << 24 | c(r) << 16 | c(g) << 8 | c(b);
}

Transform Transform::rotation(double radians) {
  double cs = std::cos(radians), sn = std::sin(radians);
  return Transform{cs, sn, -sn, cs, 0, 0};
}

Transform Transform::concat(const Transform& t) const {
  // The result applies this first, then t: translation(10,0).concat(scale(2,2)) sends x=0 to 20.
  return Transform{a * t.a + b * t.c,        a * t.b + b * t.d,        c * t.a + d * t.c,
                   c * t.b + d * t.d,        tx * t.a + ty * t.c + t.tx, tx * t.b + ty * t.d + t.ty};
}

Rect Transform::apply(const Rect& r) const {
  // All four corners are mapped because a rotation or shear can move any of them to an extreme.
  Point p[4] = {apply(Point{r.min_x(), r.min_y()}), apply(Point{r.max_x(), r.min_y()}),
                apply(Point{r.min_x(), r.max_y()}), apply(Point{r.max_x(), r.max_y()})};
  double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
  for (const auto& q : p) {
    x0 = std::min(x0, q.x); x1 = std::max(x1, q.x);
    y0 = std::min(y0, q.y); y1 = std::max(y1, q.y);
  }
  return Rect(x0, y0, x1 - x0, y1 - y0);
}

}  // namespace pelora::ui
