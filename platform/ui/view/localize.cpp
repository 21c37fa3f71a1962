/*
 * Looks texts up through an installed localizer, falling back to the runtime's table when none is
 * installed.
 */
#include "platform/ui/view/localize.h"

#include "platform/runtime/paths/paths.h"

namespace pelora::ui {
namespace {
Localizer& table() {
  static Localizer l;
  return l;
}
}  // namespace

void set_localizer(Localizer l) { table() = std::move(l); }

std::string localized(const std::string& key) {
  if (!table()) return platform::localized(key);
  std::string s = table()(key);
  return s.empty() ? key : s;
}

}  // namespace pelora::ui
