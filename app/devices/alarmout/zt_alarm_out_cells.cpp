/*
 * Builds the alarm-output section header and row, and the helpers that fill a row from an output
 * record and undo a refused switch. A header tap reaches its delegate with the header's section
 * number. A turned switch first writes the new state into the row's record and then tells the
 * row's delegate, which may call revertAlarmOutSwitch to put it back. Both delegates are held
 * weakly, so a tap after the owner is gone does nothing.
 */
#include "app/devices/alarmout/zt_alarm_out_cells.h"

#include <string>

#include "platform/ui/view/localize.h"
#include "platform/ui/view/screen.h"

namespace pelora::app {

ZTAlarmOutHeaderView::ZTAlarmOutHeaderView(const ui::Rect& frame) : ui::View(frame) {
  // Widths follow the screen, not the frame: the label stops 50 points short of the right edge,
  // which leaves room for the 20-point arrow placed 30 points from it.
  const double W = ui::Screen::bounds().width();
  const double h = frame.height();
  deviceNameLabel = std::make_shared<ui::Label>(ui::Rect(10, 0, W - 50, h));
  deviceNameLabel->set_alignment(ui::TextAlignment::Left);
  deviceNameLabel->set_font(ui::Font::system(17));
  deviceNameLabel->set_number_of_lines(0);
  add_subview(deviceNameLabel);
  arrowImageView = std::make_shared<ui::ImageView>(ui::Rect(W - 30 - 20, (h - 20) / 2, 20, 20));
  arrowImageView->set_image(ui::Image::named("fold_two"));
  add_subview(arrowImageView);
  // Added after the label and arrow, the clear button lies above them and takes every tap on the
  // header.
  selectButton = std::make_shared<ui::Button>(ui::Rect(0, 0, frame.width(), h));
  selectButton->set_background_color(ui::Color::clear());
  selectButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onHeaderButtonClick(); });
  add_subview(selectButton);
  // A 1-point rule at y 49 marks the bottom of a 50-point header.
  auto rule = std::make_shared<ui::ImageView>(ui::Rect(0, 49, W, 1));
  rule->set_image(ui::Image::named("share_line"));
  add_subview(rule);
}

void ZTAlarmOutHeaderView::onHeaderButtonClick() {
  if (auto d = delegate.lock()) d->headerViewActionWithSection(section);
}

ZTAlarmOutTableViewCell::ZTAlarmOutTableViewCell(const std::string& reuseIdentifier)
    : ui::TableViewCell(ui::CellStyle::Default, reuseIdentifier) {
  initSubViews();
}

void ZTAlarmOutTableViewCell::initSubViews() {
  alarmOutSwitch = std::make_shared<ZTBaseSwitch>(ui::Rect(0, 0, 50, 30));
  // The platform's switch reports a finger's toggle as a value change; it
  // is this row's touch-up-inside.
  alarmOutSwitch->add_target(ui::ControlEvent::ValueChanged, [this](ui::Control&) { setAlarmOutButtonClick(); });
  content_view().add_subview(alarmOutSwitch);
  alarmOutNameLabel = std::make_shared<ui::Label>();
  alarmOutNameLabel->set_alignment(ui::TextAlignment::Left);
  alarmOutNameLabel->set_font(ui::Font::system(14));
  alarmOutNameLabel->set_number_of_lines(0);
  content_view().add_subview(alarmOutNameLabel);
}

void ZTAlarmOutTableViewCell::layout_subviews() {
  ui::TableViewCell::layout_subviews();
  const ui::Rect b = content_view().bounds();
  // The switch sits 20 points in from the right edge, and both views are centred vertically: in a
  // 45-point row both start at y 7.5.
  alarmOutSwitch->set_frame(ui::Rect(b.width() - 70, (b.height() - 30) / 2, 50, 30));
  alarmOutNameLabel->set_frame(ui::Rect(10, (b.height() - 30) / 2, ui::Screen::bounds().width() - 80, 30));
}

void ZTAlarmOutTableViewCell::setAlarmOutButtonClick() {
  if (!alarmOutBean) return;
  alarmOutSwitch->updateColor();
  // The record changes before the delegate hears of it, so a refusal can flip it back; a row
  // without a record ignores its switch.
  alarmOutBean->isActive = alarmOutSwitch->is_on();
  if (auto d = delegate.lock()) d->alarmOutButtonWithBean(alarmOutBean);
}

void fillAlarmOutRow(ZTAlarmOutTableViewCell& cell, const ZTAlarmOutRef& bean, int64_t row,
                     std::weak_ptr<ZTAlarmOutTableViewCellDelegate> delegate) {
  cell.set_selection_style(ui::CellSelectionStyle::None);
  // Row 0 reads "告警输出1".
  cell.alarmOutNameLabel->set_text(ui::localized("告警输出") + std::to_string(row + 1));
  // Turned off first, so a reused row given no record never keeps the previous output's state.
  cell.alarmOutSwitch->set_on(false);
  if (bean) cell.alarmOutSwitch->set_on(bean->isActive);
  cell.alarmOutSwitch->updateColor();
  cell.delegate = std::move(delegate);
  cell.alarmOutBean = bean;
}

void zeroAlarmOutRowInsets(ui::TableViewCell& cell) { cell.set_separator_insets(ui::EdgeInsets{0, 0, 0, 0}); }

void revertAlarmOutSwitch(ui::TableView* table, const ZTAlarmOutRef& bean) {
  if (!bean) return;
  // The record is flipped rather than read again; only visible rows holding this same record are
  // redrawn, and rows filled later take the flipped state from the record.
  bean->isActive = !bean->isActive;
  if (!table) return;
  for (ui::TableViewCell* c : table->visible_cells())
    if (auto* row = dynamic_cast<ZTAlarmOutTableViewCell*>(c); row && row->alarmOutBean == bean) {
      row->alarmOutSwitch->set_on(bean->isActive);
      row->alarmOutSwitch->updateColor();
    }
}

}  // namespace pelora::app
