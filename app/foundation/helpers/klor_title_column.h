// The column of row titles on the left of a form: as wide as its widest title
// in the desktop's language needs, so that no title is cut and none runs into
// the value beside it ("Playback stream" takes half again the room of
// "回放码流").
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/ui/view/font.h"

namespace pelora::app {

// The widest of `titles` in `font` with a gap before the row's value, never
// below `least` nor above `most`; a title wider than `most` wraps.
inline double titleColumnWidth(const ui::Font& font, const std::vector<std::string>& titles, double least,
                               double most) {
  constexpr double kGap = 6;
  double widest = 0;
  for (const auto& t : titles) widest = std::max(widest, font.measure(t).width);
  return std::clamp(std::ceil(widest) + kGap, least, std::max(least, most));
}

}  // namespace pelora::app
