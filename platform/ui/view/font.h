// Fonts by family and point size. The default family is the CJK-capable one
// the application installs, so Chinese texts render and measure the same
// everywhere.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/view/geometry.h"

namespace pelora::ui {

struct Font {
  std::string family;  // empty: the system family
  double size = 17;    // points
  bool bold = false;
  bool operator==(const Font&) const = default;

  static Font system(double size) { return Font{"", size, false}; }
  static Font bold_system(double size) { return Font{"", size, true}; }
  // Size of `text` on one line, in points.
  Size measure(const std::string& text) const;
  // Size of `text` wrapped to `width` points (0: no wrapping).
  Size measure_wrapped(const std::string& text, double width) const;
  // The lines a label of `width` points shows `text` in, at most `max_lines`
  // (0: all); when the text needs more, the last ends in "…" where it is cut.
  std::vector<std::string> wrapped_lines(const std::string& text, double width, int max_lines) const;
  double line_height() const;
  // The family that really draws: "Arial" is drawn by the metric-compatible
  // Liberation Sans (scripts/deps), so Arial measurements match the phone's.
  std::string resolved_family() const;
};

enum class TextAlignment { Left, Center, Right };

}  // namespace pelora::ui
