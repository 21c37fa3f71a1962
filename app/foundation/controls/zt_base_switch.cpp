/*
 * Gives a switch the app's fixed look when it is built, whichever constructor is used. The knob
 * colour depends on is_on(), so updateColor must be rerun whenever the state changes.
 */
#include "app/foundation/controls/zt_base_switch.h"

#include "app/foundation/helpers/klor_helpers.h"

namespace pelora::app {

ZTBaseSwitch::ZTBaseSwitch() { applyLook(); }
ZTBaseSwitch::ZTBaseSwitch(const ui::Rect& frame) : ui::Switch(frame) { applyLook(); }

void ZTBaseSwitch::updateColor() {
  set_thumb_tint(UIColorKLOR::colorWithHexString(is_on() ? "#35ce00" : "#aaaaaa"));
  set_shadow_color(ui::Color{0, 0, 0, 0});
}

void ZTBaseSwitch::applyLook() {
  set_background_color(ui::Color{0, 0, 0, 0});
  set_shadow_color(ui::Color{0, 0, 0, 0});
  set_on_tint(ui::Color{1, 1, 1, 1});
  set_border_color(UIColorKLOR::colorWithHexString("#cccccc"));
}

}  // namespace pelora::app
