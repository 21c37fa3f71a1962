// The look the settings section's pages share: the menu button in the
// band at the top of a section's first page, the list of rows below it
// (scrolling where the screen is too short), white rows with a title on the
// left and an arrow at the right end, and their labels.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/foundation/shell/zt_base_screens.h"
#include "platform/ui/controls/button.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/lists/scroll_view.h"

namespace pelora::app {

inline const ui::Color kSettingsTextColor = ui::Color::rgb(0x33, 0x33, 0x33);
inline const ui::Color kSettingsHintColor = ui::Color::rgb(0x99, 0x99, 0x99);
inline const ui::Color kSettingsGroundColor = ui::Color::rgb(242, 242, 242);

// The scrolling list of rows that fills the page.
std::shared_ptr<ui::ScrollView> addSettingsRowList(ui::View& root);

std::shared_ptr<ui::Label> settingsLabel(ui::View& parent, const ui::Rect& frame, const std::string& text,
                                         ui::Color colour, ui::TextAlignment alignment, double size = 15);
// A white row; a tap anywhere on it runs `action` (none: the row only holds
// what is put on it).
std::shared_ptr<ui::Button> settingsRow(ui::View& parent, const ui::Rect& frame, int tag,
                                        std::function<void()> action);
std::shared_ptr<ui::Label> settingsRowTitle(ui::View& row, const std::string& text);
void settingsRowArrow(ui::View& row);

}  // namespace pelora::app
