// The screen's brightness setting, 0 to 1. The desktop has no backlight to
// drive, so this is the setting the pages set and read back; like the
// phone's own setting it outlives the app: it is kept in the app's data
// folder, and a data folder without one starts at full brightness.
#pragma once

namespace pelora::ui {

double screen_brightness();
// Values outside 0..1 are clamped.
void set_screen_brightness(double value);

}  // namespace pelora::ui
