// The base of the controls: enabled, selected and highlighted states and
// actions per event. A control keeps its own taps: gesture recognisers of
// the views above it never see them.
#pragma once

#include <functional>
#include <map>
#include <vector>

#include "platform/ui/view/view.h"

namespace pelora::ui {

enum class ControlEvent {
  TouchDown,
  TouchUpInside,
  // A press that ends away from the control, or that the platform takes back
  // (the control hidden or disabled while held): holders of a press that
  // started something must stop it on these too.
  TouchUpOutside,
  TouchCancel,
  ValueChanged,
  EditingDidBegin,
  EditingChanged,
  EditingDidEnd,
  EditingDidEndOnExit,
};

// Control states as bits, as buttons look them up.
enum ControlState : unsigned { kStateNormal = 0, kStateHighlighted = 1, kStateDisabled = 2, kStateSelected = 4 };

class Control : public View {
 public:
  using Action = std::function<void(Control&)>;
  using View::View;

  void add_target(ControlEvent e, Action a);
  void remove_targets(ControlEvent e);
  // Runs the actions of `e` (what a touch of the control does).
  void send_actions(ControlEvent e);

  bool enabled() const { return enabled_; }
  virtual void set_enabled(bool e);
  bool selected() const { return selected_; }
  virtual void set_selected(bool s);
  bool highlighted() const { return highlighted_; }
  virtual void set_highlighted(bool h);
  unsigned state() const;

 private:
  std::map<ControlEvent, std::vector<Action>> actions_;
  bool enabled_ = true;
  bool selected_ = false;
  bool highlighted_ = false;
};

}  // namespace pelora::ui
