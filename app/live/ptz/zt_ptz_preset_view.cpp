/*
 * Builds the picker's subviews in the constructor; instanceView then styles them, makes the view
 * the picker's data source and delegate, and wires the buttons. A view made with the constructor
 * alone has no texts or actions. Layout stacks the title, a line, the wheels, a line, and two
 * half-width buttons split by a third line. On OK the three rows are joined as decimal text and
 * parsed into the preset number, which goes to the weakly held delegate.
 */
#include "app/live/ptz/zt_ptz_preset_view.h"

#include <cstdio>
#include <cstdlib>

#include "platform/runtime/log/log.h"

namespace pelora::app {

namespace {

constexpr double kTitleHeight = 40;
constexpr double kButtonHeight = 40;

}  // namespace

// awakeFromNib has to run after construction, because it styles and wires the subviews the
// constructor made.
std::shared_ptr<ZTPTZPresetView> ZTPTZPresetView::instanceView() {
  auto v = std::make_shared<ZTPTZPresetView>();
  v->awakeFromNib();
  return v;
}

ZTPTZPresetView::ZTPTZPresetView() : ui::View(ui::Rect(0, 0, 200, 280)) {
  presetTitleLabel = std::make_shared<ui::Label>();
  // This is only the starting frame, below the 40-point title and 280 - 40 - 40 = 200 high;
  // layout_subviews then moves it down one point for the line.
  pickerView = std::make_shared<ui::PickerView>(ui::Rect(0, kTitleHeight, 200, 280 - kTitleHeight - kButtonHeight));
  trueButton = std::make_shared<ui::Button>();
  cancelButton = std::make_shared<ui::Button>();
  imageView1 = std::make_shared<ui::ImageView>();
  imageView2 = std::make_shared<ui::ImageView>();
  imageView3 = std::make_shared<ui::ImageView>();
  add_subview(presetTitleLabel);
  add_subview(pickerView);
  add_subview(cancelButton);
  add_subview(trueButton);
  add_subview(imageView1);
  add_subview(imageView2);
  add_subview(imageView3);
}

void ZTPTZPresetView::awakeFromNib() {
  set_background_color(ui::Color::white());
  presetTitleLabel->set_text("转到预置位");
  presetTitleLabel->set_background_color(ui::Color::from_hex("F7F7F7"));
  presetTitleLabel->set_alignment(ui::TextAlignment::Center);
  presetTitleLabel->set_font(ui::Font::system(16));
  presetTitleLabel->set_text_color(ui::Color::black());
  trueButton->set_title("确定");
  cancelButton->set_title("取消");
  for (auto* b : {&trueButton, &cancelButton}) {
    (*b)->set_title_color(ui::Color::from_hex("#4a96e5"));
    (*b)->set_font(ui::Font::system(16));
  }
  for (auto* line : {&imageView1, &imageView2, &imageView3})
    (*line)->set_background_color(ui::Color::from_hex("DBDBDB"));
  pickerView->set_data_source(this);
  pickerView->set_delegate(this);
  pickerView->reload_all_components();
  trueButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onClickOk(); });
  cancelButton->add_target(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { onClickCancel(); });
  layout_subviews();
}

void ZTPTZPresetView::layout_subviews() {
  // Skips layout until the subviews exist.
  if (!pickerView) return;
  const double w = bounds().width(), h = bounds().height();
  presetTitleLabel->set_frame(ui::Rect(0, 0, w, kTitleHeight));
  imageView1->set_frame(ui::Rect(0, kTitleHeight, w, 1));
  // At 200 x 280 the wheels start at y 41 and are 280 - 82 = 198 high; a frame shorter than 82
  // gives them zero height, never a negative one.
  pickerView->set_frame(ui::Rect(0, kTitleHeight + 1, w, std::max(0.0, h - kTitleHeight - kButtonHeight - 2)));
  imageView2->set_frame(ui::Rect(0, h - kButtonHeight - 1, w, 1));
  cancelButton->set_frame(ui::Rect(0, h - kButtonHeight, w / 2, kButtonHeight));
  imageView3->set_frame(ui::Rect(w / 2, h - kButtonHeight, 1, kButtonHeight));
  // At width 200, cancel spans 0 to 100, the line sits at x 100 and OK spans 101 to 200.
  trueButton->set_frame(ui::Rect(w / 2 + 1, h - kButtonHeight, w / 2 - 1, kButtonHeight));
}

std::string ZTPTZPresetView::title_for_row(ui::PickerView&, int row, int) {
  char text[24];
  std::snprintf(text, sizeof text, "%ld", static_cast<long>(row));
  return text;
}

void ZTPTZPresetView::onClickOk() {
  char text[72];
  // Rows 0, 4 and 2 print as "042", which strtoll reads as 42; each wheel has rows 0 to 9, so the
  // result lies in 0 to 999.
  std::snprintf(text, sizeof text, "%ld%ld%ld", static_cast<long>(pickerView->selected_row(0)),
                static_cast<long>(pickerView->selected_row(1)), static_cast<long>(pickerView->selected_row(2)));
  const int64_t presetNumber = std::strtoll(text, nullptr, 10);
  PELORA_LOG_INFO("presetNumber -------------> %ld", static_cast<long>(presetNumber));
  // When the delegate has gone, the number is only logged.
  if (auto d = delegate.lock()) d->getPresetWithNumber(presetNumber);
}

void ZTPTZPresetView::onClickCancel() {
  if (auto d = delegate.lock()) d->ptzCancelBtnClicked();
}

}  // namespace pelora::app
