/*
 * Builds the yes/no alert the viewers show before an export or a delete, and turns a file's
 * timestamp into text through a printf-style format.
 */
#include "app/playback/viewer/zt_file_viewer_common.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/runtime/text/calendar.h"
#include "platform/ui/view/localize.h"

namespace pelora::app {

std::shared_ptr<ui::AlertView> showFileConfirmation(ui::ViewController& page, const std::string& message,
                                                    std::function<void(ui::AlertView&, int index)> answered) {
  // The alert's handler holds only a weak reference, so the alert does not keep the page alive.
  std::weak_ptr<ui::ViewController> weak = page.weak_from_this();
  auto alert = std::make_shared<ui::AlertView>(
      "", ui::localized(message), ui::localized("否"), std::vector<std::string>{ui::localized("是")},
      [weak, answered = std::move(answered)](ui::AlertView& a, int index) {
        if (weak.lock() && answered) answered(a, index);
      });
  alert->show();
  return alert;
}

std::string fileMomentText(double timestamp, const char* format, const std::string& calendarId) {
  // Flooring truncates toward negative infinity, so a moment such as 59.9 seconds is split as
  // second 59 and never rounded up.
  const platform::DateComponents c = platform::Calendar(calendarId).components(std::floor(timestamp));
  char buf[64];
  // A missing component prints as 0. Each one is narrowed to int to match %d conversions, and a
  // longer result is cut to 63 characters.
  std::snprintf(buf, sizeof buf, format, static_cast<int>(c.year.value_or(0)), static_cast<int>(c.month.value_or(0)),
                static_cast<int>(c.day.value_or(0)), static_cast<int>(c.hour.value_or(0)),
                static_cast<int>(c.minute.value_or(0)), static_cast<int>(c.second.value_or(0)));
  return buf;
}

}  // namespace pelora::app
