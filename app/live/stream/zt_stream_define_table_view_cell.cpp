/*
 * Builds an option row in code: a text label, a check-mark button that shows the second image when
 * selected, and a select button laid over the whole content view. The select button forwards the
 * row's stored index path to a weakly held delegate. setCellWithDelegate supplies the delegate,
 * the index path and the text, and until it does, a tap reports nothing.
 */
#include "app/live/stream/zt_stream_define_table_view_cell.h"

namespace pelora::app {

// Builds the row through the constructor; no layout file is read.
std::shared_ptr<ZTStreamDefineTableViewCell> ZTStreamDefineTableViewCell::loadFromNib() {
  return std::make_shared<ZTStreamDefineTableViewCell>();
}

ZTStreamDefineTableViewCell::ZTStreamDefineTableViewCell()
    : ui::TableViewCell(ui::CellStyle::Default, kReuseIdentifier) {
  detailLabel = std::make_shared<ui::Label>();
  detailLabel->set_font(ui::Font::system(15));
  detailLabel->set_text_color(ui::Color::black());
  content_view().add_subview(detailLabel);
  checkImageButton = std::make_shared<ui::Button>();
  checkImageButton->set_image(ui::Image::named("selected_1"));
  checkImageButton->set_image(ui::Image::named("selected_2"), ui::kStateSelected);
  // The check mark only shows state; touches never act on it.
  checkImageButton->set_user_interaction_enabled(false);
  content_view().add_subview(checkImageButton);
  // Over the whole row, so a tap anywhere chooses it.
  selectButton = std::make_shared<ui::Button>();
  selectButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onSelectButtonClick(); });
  content_view().add_subview(selectButton);
  set_selection_style(ui::CellSelectionStyle::None);
}

void ZTStreamDefineTableViewCell::setCellWithDelegate(std::weak_ptr<ZTStreamDefineTableViewCellDelegate> d,
                                                      ui::IndexPath ip, const std::string& labelText) {
  delegate = std::move(d);
  indexPath = ip;
  detailLabel->set_text(labelText);
}

void ZTStreamDefineTableViewCell::onSelectButtonClick() {
  // If the delegate no longer exists, the tap does nothing.
  if (auto d = delegate.lock()) d->selectCellWithIndexPath(indexPath);
}

void ZTStreamDefineTableViewCell::setChosen(bool chosen) {
  // Keeps the flag, the cell's own selection and the check image in step.
  isSelected = chosen;
  set_selected(chosen);
  checkImageButton->set_selected(chosen);
}

void ZTStreamDefineTableViewCell::layout_subviews() {
  ui::TableViewCell::layout_subviews();
  const ui::Rect b = content_view().bounds();
  // At a content width of 320 the text takes 20–260, the check mark 280–305 centred vertically,
  // and the select button covers the whole row.
  detailLabel->set_frame(ui::Rect(20, 0, b.width() - 80, b.height()));
  checkImageButton->set_frame(ui::Rect(b.width() - 40, (b.height() - 25) / 2, 25, 25));
  selectButton->set_frame(ui::Rect(0, 0, b.width(), b.height()));
}

}  // namespace pelora::app
