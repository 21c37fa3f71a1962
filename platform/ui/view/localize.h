// The text table every user-visible text goes through. The runtime's
// localisation table installs itself here; without one texts stay as given.
#pragma once

#include <functional>
#include <string>

namespace pelora::ui {

using Localizer = std::function<std::string(const std::string& key)>;
void set_localizer(Localizer l);
// The localised text of `key`; the key itself when no table is installed or
// the table has no entry (an empty answer counts as no entry).
std::string localized(const std::string& key);

}  // namespace pelora::ui
