// The screen's brightness setting, 0 to 1 (1 at start). The desktop has no
// backlight to drive, so this is the setting the pages set and read back.
#pragma once

namespace pelora::ui {

double screen_brightness();
// Values outside 0..1 are clamped.
void set_screen_brightness(double value);

}  // namespace pelora::ui
