// Measures of a screenshot as a person reads it: how well a control stands
// out from what lies behind it (the contrast ratio of relative luminances,
// 1 to 21) and whether two controls show the same drawing (their ink masks
// compared where they lie).
#pragma once

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "platform/ui/view/image.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/view.h"
#include "platform/ui/view/window.h"

namespace pelora::ui::testing {

// An area of a screenshot in pixels.
struct PixelArea {
  int x, y, w, h;
};

// How much two shots differ over an area: the mean absolute difference,
// 0..255 a channel, over every second pixel of every second row. Any area
// type with x, y, w and h will do.
template <class Area>
double pictureChange(const Image& a, const Image& b, const Area& r) {
  double sum = 0;
  int n = 0;
  for (int y = r.y; y < r.y + r.h; y += 2)
    for (int x = r.x; x < r.x + r.w; x += 2) {
      const Color p = a.pixel(x, y), q = b.pixel(x, y);
      sum += (std::fabs(p.r - q.r) + std::fabs(p.g - q.g) + std::fabs(p.b - q.b)) * 255 / 3;
      ++n;
    }
  return n ? sum / n : 0;
}

inline double relativeLuminance(const Color& c) {
  auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

inline double contrastRatio(const Color& a, const Color& b) {
  const double la = relativeLuminance(a), lb = relativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour most pixels of an area have (channels in steps of 4 of 255):
// the background a control is drawn on.
inline Color commonColour(const Image& shot, const PixelArea& a) {
  std::map<std::tuple<int, int, int>, int> counts;
  for (int y = a.y; y < a.y + a.h; ++y)
    for (int x = a.x; x < a.x + a.w; ++x) {
      const Color c = shot.pixel(x, y);
      ++counts[{int(c.r * 255) / 4, int(c.g * 255) / 4, int(c.b * 255) / 4}];
    }
  const auto most = std::max_element(counts.begin(), counts.end(),
                                     [](const auto& l, const auto& r) { return l.second < r.second; });
  if (most == counts.end()) return Color::white();
  const auto [r, g, b] = most->first;
  return Color::rgb(r * 4 + 2, g * 4 + 2, b * 4 + 2);
}

// Pixels of an area that stand out from `background` by at least `ratio`.
inline int pixelsStandingOut(const Image& shot, const PixelArea& a, const Color& background, double ratio) {
  int n = 0;
  for (int y = a.y; y < a.y + a.h; ++y)
    for (int x = a.x; x < a.x + a.w; ++x) n += contrastRatio(shot.pixel(x, y), background) >= ratio;
  return n;
}

// The drawing of a control: the pixels of its area that differ from its
// background by more than `step` (0..255) in some channel.
inline std::vector<bool> inkMask(const Image& shot, const PixelArea& a, const Color& background, int step = 24) {
  std::vector<bool> mask;
  mask.reserve(size_t(a.w) * size_t(a.h));
  for (int y = a.y; y < a.y + a.h; ++y)
    for (int x = a.x; x < a.x + a.w; ++x) {
      const Color c = shot.pixel(x, y);
      const double d = std::max({std::fabs(c.r - background.r), std::fabs(c.g - background.g),
                                 std::fabs(c.b - background.b)}) * 255;
      mask.push_back(d > step);
    }
  return mask;
}

inline int inkPixels(const std::vector<bool>& m) { return int(std::count(m.begin(), m.end(), true)); }

// How different two drawings of the same size are: the share of their
// pixels that only one of them covers (0 the same drawing, 1 nothing shared).
inline double drawingDifference(const std::vector<bool>& a, const std::vector<bool>& b) {
  int either = 0, one = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    either += a[i] || b[i];
    one += a[i] != b[i];
  }
  return either ? double(one) / either : 0;
}

// A rectangle of a view (in its own points) as an area of the X screen, in
// pixels: where a screenshot shows it.
inline PixelArea onScreen(const View& v, const Rect& in) {
  const Rect r = v.convert_rect_to(in, nullptr);
  const Rect win = v.window()->frame();
  return {Screen::to_pixels(win.x() + r.x()), Screen::to_pixels(win.y() + r.y()), Screen::to_pixels(r.width()),
          Screen::to_pixels(r.height())};
}

}  // namespace pelora::ui::testing
