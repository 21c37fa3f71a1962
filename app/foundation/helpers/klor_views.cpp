/*
 * Implements the shared view helpers: plain-colour button backgrounds, blank table header and
 * footer, zero separator insets, fading through the view animation call, localised refresh texts,
 * and the selection cell that keeps its mark at the right end of its content view.
 */
#include "app/foundation/helpers/klor_views.h"

#include "platform/ui/view/localize.h"

namespace pelora::app {

void UIButtonKLOR::setMainButtonBackgroundImages(ui::Button& button) {
  const ui::Size size = button.bounds().size;
  button.set_background_image(ui::Image::filled(size, ui::Color::rgb(0x8a, 0xbf, 0xf5)), ui::kStateNormal);
  button.set_background_image(ui::Image::filled(size, ui::Color::rgb(0x4a, 0x96, 0xe5)), ui::kStateHighlighted);
}

void UITableViewKLOR::setExtraCellLineHidden(ui::TableView& table) {
  // Two views: a view lies in one place only.
  for (bool footer : {true, false}) {
    // Zero height, so neither blank adds room; its width is the table's width at the time of the
    // call.
    auto blank = std::make_shared<ui::View>(ui::Rect{0, 0, table.bounds().width(), 0});
    blank->set_background_color(ui::Color::clear());
    footer ? table.set_table_footer_view(blank) : table.set_table_header_view(blank);
  }
}

void UITableViewKLOR::initSeparatorInset(ui::TableView& table) { table.set_separator_insets(ui::EdgeInsets{}); }

void UITableViewCellKLOR::initSeparatorInset(ui::TableViewCell& cell) { cell.set_separator_insets(ui::EdgeInsets{}); }

void UIViewKLOR::setFadeHidden(const std::shared_ptr<ui::View>& view, bool hidden) {
  if (hidden) {
    view->set_alpha(1);
    std::weak_ptr<ui::View> weak = view;
    // The completion keeps only a weak reference, so a view released during the fade is neither
    // kept alive nor hidden.
    ui::View::animate(0.5, [&] { view->set_alpha(0); },
                      [weak](bool finished) {
                        // A fade-in that took over before the end keeps the view shown.
                        if (auto v = weak.lock(); v && finished) fadeOutHiddenAnimationStop(*v);
                      });
  } else {
    view->set_alpha(0);
    view->set_hidden(false);
    ui::View::animate(0.5, [&] { view->set_alpha(1); });
  }
}

void KLORTableViewRefresh::initPrompt(ui::RefreshControl* header, ui::RefreshControl* footer) {
  if (header)
    header->set_texts(ui::localized("下拉可以刷新"), ui::localized("松开立即刷新"), ui::localized("正在刷新..."));
  if (footer)
    footer->set_texts(ui::localized("上拉可以加载更多数据"), ui::localized("松开立即加载更多数据"),
                      ui::localized("正在加载数据..."));
}

UISelectedTableViewCell::UISelectedTableViewCell(std::string reuse_identifier)
    : ui::TableViewCell(ui::CellStyle::Default, std::move(reuse_identifier)), showButton(std::make_shared<ui::Button>()) {
  showButton->set_image(ui::Image::named("selected_1"));
  // Interaction is off, so a tap on the mark goes to the row beneath it rather than being taken by
  // the button.
  showButton->set_user_interaction_enabled(false);
  content_view().add_subview(showButton);
  placeButton();
}

void UISelectedTableViewCell::layout_subviews() {
  ui::TableViewCell::layout_subviews();
  // Placed again after each layout pass, so the 44-wide, full-height mark stays flush right; in a
  // 320-wide content view it spans x 276 to 320.
  placeButton();
}

void UISelectedTableViewCell::placeButton() {
  const ui::Rect b = content_view().bounds();
  showButton->set_frame(ui::Rect{b.width() - 44, 0, 44, b.height()});
}

}  // namespace pelora::app
