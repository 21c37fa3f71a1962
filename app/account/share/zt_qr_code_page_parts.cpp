/*
 * Builds the pieces that both share QR code pages draw: a header bar with a back button and a
 * title, a white bottom bar of equal-width icon buttons, and a card picture rendered from a view.
 * The factories return shared views for the caller to add to its own hierarchy.
 * makeQRCodeBottomBar also refills the caller's button vector in item order, so the caller can
 * wire actions by index. ZTOwnHeaderBar needs pageWillAppear before pageWillDisappear on the same
 * page: the first remembers whether the navigation bar was hidden and hides it, and the second
 * puts that remembered state back.
 */
#include "app/account/share/zt_qr_code_page_parts.h"

#include "app/foundation/shell/zt_theme.h"
#include "platform/media/icons/icons.h"
#include "platform/media/image/image_io.h"
#include "platform/ui/controls/image_view.h"
#include "platform/ui/screens/navigation_controller.h"
#include "platform/ui/view/localize.h"

namespace pelora::app {

// The back button and the title sit 20 points down the 64-point bar, in a 44-point row. The title
// is 180 points wide and centred: for a width of 320 its x is (320 - 180) / 2 = 70.
ZTQRCodeHeader makeQRCodeHeader(double width, const std::string& title) {
  ZTQRCodeHeader h;
  h.bar = std::make_shared<ui::View>(ui::Rect{0, 0, width, kQRCodeHeaderHeight});
  h.bar->set_background_color(theme::barColor());
  h.backButton = std::make_shared<ui::Button>(ui::Rect{0, 20, 44, 44});
  h.backButton->set_image(media::icon("btn_navigation_back"));
  h.bar->add_subview(h.backButton);
  h.titleLabel = std::make_shared<ui::Label>(ui::Rect{(width - 180) / 2, 20, 180, 44});
  // The title is passed through localization, so callers hand over the key and not display text.
  h.titleLabel->set_text(ui::localized(title));
  h.titleLabel->set_text_color(ui::Color::white());
  h.titleLabel->set_font(ui::Font::bold_system(14));
  h.titleLabel->set_alignment(ui::TextAlignment::Center);
  h.bar->add_subview(h.titleLabel);
  return h;
}

// Each item gets an equal share of the area's width, with a 49-point button centred in that share.
// For a width of 320 and 4 items the share is 80, so button i sits at x = 80 * i + 15.5.
std::shared_ptr<ui::View> makeQRCodeBottomBar(const ui::Rect& area, const std::vector<ZTQRCodeBarItem>& items,
                                              std::vector<std::shared_ptr<ui::Button>>& buttons) {
  const double W = area.width();
  auto bar = std::make_shared<ui::View>(
      ui::Rect{area.x(), area.y() + area.height() - kQRCodeBottomBarHeight, W, kQRCodeBottomBarHeight});
  bar->set_background_color(ui::Color::white());
  auto line = std::make_shared<ui::ImageView>(ui::Rect{0, 0, W, 1});
  line->set_image(media::icon("share_line", {W, 1}));
  bar->add_subview(line);
  // With no items the divisor falls back to 1 so it is never zero; the loop then adds no buttons,
  // and the bar holds only its line.
  const double share = W / static_cast<double>(items.empty() ? 1 : items.size());
  // `buttons` is cleared first, so after the call it holds exactly this bar's buttons and no stale
  // ones from an earlier build.
  buttons.clear();
  for (size_t i = 0; i < items.size(); ++i) {
    auto b = std::make_shared<ui::Button>(ui::Rect{share * i + (share - 49) / 2, 0, 49, 49});
    // Insets of 9 on every side leave the icon 31 points square.
    b->set_image(media::icon(items[i].icon, {31, 31}));
    // The second icon is attached to only one state: selected for toggle-like items, highlighted
    // for plain press feedback.
    b->set_image(media::icon(items[i].iconOn, {31, 31}), items[i].selectedState ? ui::kStateSelected
                                                                                 : ui::kStateHighlighted);
    bar->add_subview(b);
    buttons.push_back(b);
  }
  return bar;
}

ui::Image imageFromView(const ui::View& view, const ui::Rect& frame) {
  // JPEG keeps no transparency: what the view leaves clear is white, not
  // black, so the QR modules stay readable on the card.
  return media::render_view(view, frame, ui::Color::white());
}

// Without a navigation controller nothing is saved, and barWasHidden_ keeps its last value, which
// starts false.
void ZTOwnHeaderBar::pageWillAppear(ui::ViewController& page) {
  if (auto* nav = page.navigation_controller()) {
    barWasHidden_ = nav->bar_hidden();
    nav->set_bar_hidden(true);
  }
}

// This restores the state saved on appear rather than forcing the bar visible, so a bar that was
// already hidden stays hidden.
void ZTOwnHeaderBar::pageWillDisappear(ui::ViewController& page) {
  if (auto* nav = page.navigation_controller()) nav->set_bar_hidden(barWasHidden_);
}

}  // namespace pelora::app
