// The app's one set of colours for its bars and the controls on them and on
// its pages. Every text or mark is chosen to stand out from the ground it
// lies on by a contrast ratio of at least 3:1 (relative luminance), so that
// it reads in daylight: white on the bar blue is 3.1:1, the control blue on
// the page grey 4:1.
#pragma once

#include "platform/ui/view/geometry.h"

namespace pelora::app::theme {

// The title bar of every page, and what lies on it: the title, the menu and
// back buttons and the actions at its right end.
inline ui::Color barColor() { return ui::Color::rgb(74, 150, 225); }
inline ui::Color barTextColor() { return ui::Color::white(); }

// The light grey ground of form and list pages.
inline ui::Color pageColor() { return ui::Color::rgb(242, 242, 242); }
// A text button or mark on a page's light ground (the app's blue, darkened
// enough to read on the grey).
inline ui::Color pageControlColor() { return ui::Color::rgb(42, 120, 200); }
// The title of a page's main button, on its light blue ("#8abff5") and, while
// pressed, its blue ("#4a96e5"): 5:1 and 3.4:1. A white title on the light
// blue (1.9:1) makes the button look disabled.
inline ui::Color mainButtonTitleColor() { return ui::Color::rgb(11, 61, 117); }

}  // namespace pelora::app::theme
