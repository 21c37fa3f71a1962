/*
 * Builds a table row: a scroll view holding the account label with a clear select button over it,
 * and a delete button beside it. setCellWithDelegate binds the delegate, index path and text. Each
 * button's tap passes that index path to the delegate, if the delegate still exists.
 */
#include "app/account/login/zt_user_info_view_cell.h"

#include "platform/ui/view/font.h"

namespace pelora::app {

ZTUserInfoViewCell::ZTUserInfoViewCell() : ui::TableViewCell(ui::CellStyle::Default, kUserInfoViewCellIdentifier) {
  set_selection_style(ui::CellSelectionStyle::None);
  scrollView = std::make_shared<ui::ScrollView>();
  accountLabel = std::make_shared<ui::Label>();
  accountLabel->set_font(ui::Font::system(15));
  // The whole row but its delete button chooses the account.
  selectButton = std::make_shared<ui::Button>();
  selectButton->set_background_color(ui::Color::clear());
  selectButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onSelectButtonClick(); });
  deleteButton = std::make_shared<ui::Button>();
  deleteButton->set_title("✕");
  deleteButton->set_title_color(ui::Color::gray());
  deleteButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onDeleteButtonClick(); });
  scrollView->add_subview(accountLabel);
  // The select button is added after the label, so it lies on top and takes the taps over the
  // text.
  scrollView->add_subview(selectButton);
  content_view().add_subview(scrollView);
  content_view().add_subview(deleteButton);
}

void ZTUserInfoViewCell::layout_subviews() {
  ui::TableViewCell::layout_subviews();
  const ui::Rect b = content_view().bounds();
  // With a 320 by 44 row, the scroll view and select button span 276, the label runs from 10 to
  // 276, and delete sits at 276 as a 44 by 44 square.
  const double side = b.height();
  scrollView->set_frame({0, 0, b.width() - side, side});
  accountLabel->set_frame({10, 0, b.width() - side - 10, side});
  selectButton->set_frame({0, 0, b.width() - side, side});
  deleteButton->set_frame({b.width() - side, 0, side, side});
}

void ZTUserInfoViewCell::setCellWithDelegate(std::weak_ptr<ZTUserInfoViewCellDelegate> d, ui::IndexPath ip,
                                             const std::string& labelText) {
  delegate = std::move(d);
  indexPath = ip;
  accountLabel->set_text(labelText);
}

void ZTUserInfoViewCell::onDeleteButtonClick() {
  // A delegate already released makes the tap do nothing.
  if (auto d = delegate.lock()) d->deleteCellWithIndexPath(indexPath);
}

void ZTUserInfoViewCell::onSelectButtonClick() {
  if (auto d = delegate.lock()) d->selectCellWithIndexPath(indexPath);
}

}  // namespace pelora::app
