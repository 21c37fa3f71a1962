/*
 * Keeps each event's actions in the order they were added, along with three state flags. state()
 * packs those flags into ControlState bits: highlighted, disabled and selected give 1 | 2 | 4, so
 * a disabled and selected control is 6.
 */
#include "platform/ui/controls/control.h"

#include "platform/ui/view/qt_view.h"

namespace pelora::ui {

void Control::add_target(ControlEvent e, Action a) { actions_[e].push_back(std::move(a)); }
void Control::remove_targets(ControlEvent e) { actions_.erase(e); }

void Control::send_actions(ControlEvent e) {
  auto it = actions_.find(e);
  if (it == actions_.end()) return;
  // keep holds the control alive through the calls, and running a copy lets an action add or
  // remove targets mid-run.
  auto keep = shared_from_this();
  auto copy = it->second;
  for (auto& a : copy) a(*this);
}

void Control::set_enabled(bool e) {
  enabled_ = e;
  if (impl().content) impl().content->setEnabled(e);
  impl().host->update();
}
void Control::set_selected(bool s) {
  selected_ = s;
  if (impl().content) impl().content->update();
}
void Control::set_highlighted(bool h) {
  highlighted_ = h;
  if (impl().content) impl().content->update();
}

unsigned Control::state() const {
  unsigned s = kStateNormal;
  if (highlighted_) s |= kStateHighlighted;
  if (!enabled_) s |= kStateDisabled;
  if (selected_) s |= kStateSelected;
  return s;
}

}  // namespace pelora::ui
