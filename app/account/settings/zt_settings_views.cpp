/*
 * Builds the shared pieces of the settings pages onto a parent view. Each helper adds its view to
 * the parent before returning it, so callers keep the pointer only to change the view later.
 */
#include "app/account/settings/zt_settings_views.h"

#include "app/foundation/shell/zt_theme.h"

namespace pelora::app {

std::shared_ptr<ui::ScrollView> addSettingsRowList(ui::View& root) {
  // Sized to the root's bounds as they are at the moment of the call.
  auto list = std::make_shared<ui::ScrollView>(root.bounds());
  root.add_subview(list);
  return list;
}

std::shared_ptr<ui::Label> settingsLabel(ui::View& parent, const ui::Rect& frame, const std::string& text,
                                         ui::Color colour, ui::TextAlignment alignment, double size) {
  auto label = std::make_shared<ui::Label>(frame);
  label->set_text(text);
  label->set_text_color(colour);
  label->set_alignment(alignment);
  label->set_font(ui::Font::system(size));
  // Labels take no touches, so taps on a row's title or arrow fall through to the row beneath.
  label->set_user_interaction_enabled(false);
  parent.add_subview(label);
  return label;
}

std::shared_ptr<ui::Button> settingsRow(ui::View& parent, const ui::Rect& frame, int tag,
                                        std::function<void()> action) {
  auto row = std::make_shared<ui::Button>(frame);
  row->set_background_color(ui::Color::white());
  row->set_border(0.5, ui::Color::rgb(225, 225, 225));
  row->set_tag(tag);
  if (action)
    row->add_target(ui::ControlEvent::TouchUpInside, [action = std::move(action)](ui::Control&) { action(); });
  parent.add_subview(row);
  return row;
}

std::shared_ptr<ui::Label> settingsRowTitle(ui::View& row, const std::string& text) {
  // Starts 15 in and stops 50 short of the right end to leave room for the arrow: on a 320-wide
  // row the title spans x 15 to 270.
  return settingsLabel(row, {15, 0, row.bounds().width() - 65, row.bounds().height()}, text, kSettingsTextColor,
                       ui::TextAlignment::Left);
}

void settingsRowArrow(ui::View& row) {
  // On a 320-wide row the arrow spans x 295 to 310, right-aligned, ending 10 before the edge.
  settingsLabel(row, {row.bounds().width() - 25, 0, 15, row.bounds().height()}, "›", kSettingsHintColor,
                ui::TextAlignment::Right);
}

}  // namespace pelora::app
