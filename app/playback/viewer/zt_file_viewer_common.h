// What the files page's two viewers share: the yes/no confirmation before
// an export or a delete, and a file's moment as text.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/screens/alert.h"
#include "platform/ui/screens/view_controller.h"

namespace pelora::app {

// Shows an alert without title, `message` and the buttons "否" (index 0)
// and "是" (1); `answered` runs only while `page` still lives.
std::shared_ptr<ui::AlertView> showFileConfirmation(ui::ViewController& page, const std::string& message,
                                                    std::function<void(ui::AlertView&, int index)> answered);

// A moment (seconds since 1970, truncated to the second) in the device's
// zone as year, month, day, hour, minute and second through `format`
// ("%04d/%02d/%02d %02d:%02d:%02d", say), in the calendar `calendarId`
// ("" the current one).
std::string fileMomentText(double timestamp, const char* format, const std::string& calendarId);

}  // namespace pelora::app
