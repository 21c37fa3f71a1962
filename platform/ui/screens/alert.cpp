/*
 * Shows alerts and action sheets, each in its own alert-level window. show builds the window with
 * labels, an optional text field and buttons, then adds the alert to a static list that keeps it
 * alive. A button press dismisses it, removes it from that list and then calls the clicked
 * callback with the button's index.
 */
#include "platform/ui/screens/alert.h"

#include <algorithm>

#include "platform/ui/controls/button.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/view/screen.h"

namespace pelora::ui {
namespace {
// The strong references here keep each shown alert alive until it is dismissed.
std::vector<std::shared_ptr<AlertView>>& on_screen() {
  static std::vector<std::shared_ptr<AlertView>> a;
  return a;
}
const Color kTint = Color::rgb(0, 122, 255);
}  // namespace

AlertView::AlertView(std::string title, std::string message, std::string cancel, std::vector<std::string> others,
                     Clicked clicked)
    : title_(std::move(title)), message_(std::move(message)), clicked_(std::move(clicked)) {
  // An empty cancel title adds no cancel button; cancel_index_ stays -1 and the other buttons
  // start from index 0.
  if (!cancel.empty()) {
    buttons_.push_back(std::move(cancel));
    cancel_index_ = 0;
  }
  for (auto& o : others) buttons_.push_back(std::move(o));
}

AlertView::AlertView(std::string title, std::vector<std::string> buttons, int cancel_index, Clicked clicked, bool sheet)
    : title_(std::move(title)), buttons_(std::move(buttons)), cancel_index_(cancel_index), clicked_(std::move(clicked)), sheet_(sheet) {}

AlertView::~AlertView() = default;

const std::string& AlertView::button_title(int index) const {
  static const std::string none;
  return index >= 0 && index < number_of_buttons() ? buttons_[index] : none;
}

std::vector<std::shared_ptr<AlertView>> AlertView::shown() { return on_screen(); }

// A second show while the alert is visible does nothing. The alert must already be owned by a
// std::shared_ptr, because shared_from_this requires it.
void AlertView::show() {
  if (window_) return;
  build();
  window_->make_key_and_visible();
  on_screen().push_back(shared_from_this());
  if (field_) field_->become_first_responder();
}

void AlertView::build() {
  const Rect screen = Screen::bounds();
  window_ = std::make_shared<Window>(screen);
  window_->set_level(Window::kLevelAlert);
  window_->set_background_color(Color::black().with_alpha(0.4));
  auto box = std::make_shared<View>();
  box->set_background_color(Color::rgb(248, 248, 248));
  box->set_corner_radius(sheet_ ? 0 : 12);
  box->set_clips_to_bounds(true);
  const double w = sheet_ ? screen.width() : 270;
  // Worked layout: y starts at 16, each non-empty label adds its fitted height plus 6, and a text
  // field adds 40, then 10 more before the buttons. With y at 60 and three stacked 44-point
  // buttons, the box is 60 + 132 = 192 high and sits centred at ((320 - 270) / 2, (568 - 192) / 2)
  // = (25, 188) on a 320 by 568 screen.
  double y = 16;
  auto add_label = [&](const std::string& text, const Font& f) {
    if (text.empty()) return;
    auto l = std::make_shared<Label>();
    l->set_font(f);
    l->set_number_of_lines(0);
    l->set_alignment(TextAlignment::Center);
    l->set_text(text);
    Size s = l->size_that_fits(Size{w - 32, 0});
    l->set_frame(Rect(16, y, w - 32, s.height));
    box->add_subview(l);
    y += s.height + 6;
  };
  add_label(title_, Font::bold_system(17));
  add_label(message_, Font::system(13));
  if (style_ != Style::Default) {
    field_ = std::make_shared<TextField>(Rect(16, y + 4, w - 32, 28));
    field_->set_background_color(Color::white());
    field_->set_border(0.5, Color::light_gray());
    field_->set_secure(style_ == Style::SecureTextInput);
    box->add_subview(field_);
    y += 40;
  }
  y += 10;
  // Alerts with two buttons put them side by side, cancel on the left;
  // otherwise one per row (a sheet keeps its cancel button last).
  const int n = number_of_buttons();
  const bool side_by_side = !sheet_ && n == 2;
  const double bh = 44;
  for (int i = 0; i < n; ++i) {
    auto b = std::make_shared<Button>();
    b->set_title(buttons_[i]);
    b->set_title_color(i == destructive_index_ ? Color::red() : kTint);
    b->set_font(i == cancel_index_ && !sheet_ ? Font::bold_system(17) : Font::system(17));
    b->set_background_color(Color::rgb(248, 248, 248));
    b->set_border(0.25, Color::light_gray());
    if (side_by_side) b->set_frame(Rect(i * w / 2, y, w / 2, bh));
    else b->set_frame(Rect(0, y + (side_by_side ? 0 : i * bh), w, bh));
    // The button holds only a weak reference, so it never keeps the alert alive; a tap after the
    // alert is destroyed does nothing.
    std::weak_ptr<AlertView> self = weak_from_this();
    b->add_target(ControlEvent::TouchUpInside, [self, i](Control&) {
      if (auto a = self.lock()) a->dismiss_with_clicked_button(i);
    });
    box->add_subview(b);
  }
  double h = y + (side_by_side ? bh : n * bh);
  if (sheet_) box->set_frame(Rect(0, screen.height() - h, w, h));
  else box->set_frame(Rect((screen.width() - w) / 2, (screen.height() - h) / 2, w, h));
  window_->add_subview(box);
}

// Runs at most once per show, because later calls find window_ reset and return. keep holds the
// alert alive through its removal from the on-screen list, so the callback, called last after the
// window has closed, still runs on a live object.
void AlertView::dismiss_with_clicked_button(int index) {
  if (!window_) return;
  auto keep = shared_from_this();
  if (field_) field_->resign_first_responder();
  window_->close();
  window_.reset();
  auto& list = on_screen();
  list.erase(std::remove(list.begin(), list.end(), keep), list.end());
  if (clicked_) clicked_(*this, index);
}

// Buttons run destructive first at index 0, then the others, then cancel last. With no destructive
// title, others X, Y, Z and a cancel title, the indices are 0, 1, 2 and 3.
ActionSheet::ActionSheet(std::string title, std::string cancel, std::string destructive, std::vector<std::string> others,
                         Clicked clicked)
    : AlertView(std::move(title), {}, -1, std::move(clicked), true) {
  if (!destructive.empty()) {
    destructive_index_ = 0;
    buttons_.push_back(std::move(destructive));
  }
  for (auto& o : others) buttons_.push_back(std::move(o));
  if (!cancel.empty()) {
    cancel_index_ = static_cast<int>(buttons_.size());
    buttons_.push_back(std::move(cancel));
  }
}

}  // namespace pelora::ui
