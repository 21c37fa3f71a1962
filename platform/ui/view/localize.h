// The text table every user-visible text goes through: the runtime's
// localisation table, unless a test installs its own.
#pragma once

#include <functional>
#include <string>

namespace pelora::ui {

using Localizer = std::function<std::string(const std::string& key)>;
void set_localizer(Localizer l);
// The localised text of `key`; the key itself when the table has no entry
// (an empty answer counts as no entry).
std::string localized(const std::string& key);

}  // namespace pelora::ui
