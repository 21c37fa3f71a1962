/*
 * A picker built from one Wheel per component, each a vertically bouncing scroll view that is its
 * own delegate. build() recreates the wheels from the data source, and layout_subviews() sizes
 * them and calls reload(). reload() rebuilds the rows from the delegate (custom views that may
 * reuse the old view at the same index, or else centered labels) and pads the content so any row
 * can sit under the middle lines. Drags end in settle(), and the mouse wheel and keys go through
 * step(); both call choose(), which reports did_select_row only for a row not yet reported.
 */
#include "platform/ui/lists/picker_view.h"

#include <QKeyEvent>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "platform/ui/controls/label.h"
#include "platform/ui/view/qt_view.h"

namespace pelora::ui {

class PickerView::Wheel : public ScrollView, public ScrollViewDelegate {
 public:
  Wheel(PickerView& owner, int component) : ScrollView(Rect()), owner_(owner), component_(component) {
    set_always_bounce_vertical(true);
    set_delegate(this);
    set_draw_hook([this](Painter& p, const Rect& b) {
      // The selection lines stay in the middle while the rows move.
      double mid = b.y() + b.height() / 2;
      p.line(Point{b.x(), mid - h_ / 2}, Point{b.max_x(), mid - h_ / 2}, Color::light_gray(), 0.5);
      p.line(Point{b.x(), mid + h_ / 2}, Point{b.max_x(), mid + h_ / 2}, Color::light_gray(), 0.5);
    });
    // The wheel and the arrow keys move the selection row by row and settle
    // at once, as a finished drag does: what the wheels show is what the
    // owner reads back. A click or a wheel turn gives the wheel the keys.
    qt::widget(*this)->setFocusPolicy(Qt::WheelFocus);
    // Ctrl+wheel is not handled here (false), so it is left to other handlers.
    impl().on_wheel = [this](QWheelEvent* e) {
      if (e->modifiers() & Qt::ControlModifier) return false;
      take_keys();
      // Fine-grained wheels (touchpads) send parts of a notch: a row moves
      // once they add up to one.
      wheel_rest_ += e->angleDelta().y();
      // angleDelta counts 120 per standard notch; three touchpad events of 40 add up to 120, which
      // gives one notch and a rest of 0. Integer division truncates toward zero, so a partial rest
      // in either direction is kept.
      const int notches = wheel_rest_ / 120;
      wheel_rest_ -= notches * 120;
      // A positive delta moves the selection up one row per notch. An event that adds no whole
      // notch still counts as handled.
      return notches == 0 || step(-notches);
    };
    impl().on_key = [this](QKeyEvent* e) {
      // A key pressed with any modifier other than the keypad one is left to others.
      if (e->modifiers() & ~Qt::KeypadModifier) return false;
      switch (e->key()) {
        case Qt::Key_Up: return step(-1);
        case Qt::Key_Down: return step(1);
        // Home and End step by the distance to the first or last row, so they go through the same
        // clamp and report as the arrow keys.
        case Qt::Key_Home: return step(-selected_);
        case Qt::Key_End: return step(static_cast<int>(rows_.size()) - 1 - selected_);
        default: return false;
      }
    };
  }

  void reload() {
    for (auto& r : rows_) r->remove_from_superview();
    // The old rows are kept so the delegate can be offered the view at the same index.
    std::vector<std::shared_ptr<View>> old = std::move(rows_);
    rows_.clear();
    int n = owner_.source_ ? owner_.source_->number_of_rows(owner_, component_) : 0;
    h_ = owner_.delegate_ ? owner_.delegate_->row_height(owner_, component_) : 36;
    // A zero or negative height falls back to 36, which also keeps the division by h_ in
    // row_at_offset finite.
    if (h_ <= 0) h_ = 36;
    const Rect b = bounds();
    for (int i = 0; i < n; ++i) {
      std::shared_ptr<View> reuse = i < static_cast<int>(old.size()) ? old[i] : nullptr;
      std::shared_ptr<View> v = owner_.delegate_ ? owner_.delegate_->view_for_row(owner_, i, component_, reuse) : nullptr;
      if (!v) {
        auto l = std::make_shared<Label>();
        l->set_alignment(TextAlignment::Center);
        l->set_font(Font::system(20));
        l->set_text(owner_.delegate_ ? owner_.delegate_->title_for_row(owner_, i, component_) : "");
        v = l;
      }
      v->set_frame(Rect(0, i * h_, b.width(), h_));
      add_subview(v);
      rows_.push_back(v);
    }
    // Room above and below so the first and last rows reach the middle.
    double pad = (b.height() - h_) / 2;
    set_content_inset(EdgeInsets{pad, 0, pad, 0});
    set_content_size(Size{b.width(), n * h_});
    // The previous selection is kept when the row count shrinks; with no rows it becomes 0.
    selected_ = std::clamp(selected_, 0, std::max(0, n - 1));
    set_content_offset(offset_for(selected_));
  }

  // Row i sits under the middle lines when its top is at the padded origin. In a 216-high wheel
  // with 36-high rows the pad is 90, so row 2 needs offset 72 - 90 = -18.
  Point offset_for(int row) const { return Point{0, row * h_ - content_inset().top}; }
  int row_at_offset() const {
    int n = static_cast<int>(rows_.size());
    if (n == 0) return 0;
    // This inverts offset_for by rounding to the nearest row and clamping: offset -18 with a top
    // inset of 90 gives 72 / 36 = 2.
    return std::clamp(static_cast<int>(std::lround((content_offset().y + content_inset().top) / h_)), 0, n - 1);
  }
  void select(int row, bool animated) {
    selected_ = row;
    set_content_offset(offset_for(row), animated);
  }

  void touches_began(const std::vector<Touch>& touches) override {
    take_keys();
    ScrollView::touches_began(touches);
  }
  void take_keys() { qt::widget(*this)->setFocus(Qt::MouseFocusReason); }

  // Moves the selection by `rows` (kept inside the wheel) and reports it;
  // false when it is already at that end.
  bool step(int rows) {
    const int n = static_cast<int>(rows_.size());
    if (n == 0) return false;
    const int row = std::clamp(selected_ + rows, 0, n - 1);
    // Staying on the same row counts only when the wheel already rests on it; otherwise the wheel
    // is snapped back and the event counts as handled.
    if (row == selected_ && content_offset() == offset_for(row)) return false;
    set_content_offset(offset_for(row), true);
    choose(row);
    return true;
  }

  void did_end_dragging(ScrollView&, bool decelerate) override {
    // A drag with no deceleration settles here; a decelerating one settles when that animation
    // finishes.
    if (!decelerate) settle();
  }
  void did_end_decelerating(ScrollView&) override { settle(); }
  // The animations started by step, select and settle end on a row that has already been chosen.
  void did_end_scrolling_animation(ScrollView&) override {}

  void settle() {
    int row = row_at_offset();
    Point want = offset_for(row);
    // The wheel snaps only when it is off the exact row offset, and the row is reported at once
    // rather than after the snap.
    if (!(content_offset() == want)) {
      set_content_offset(want, true);
    }
    choose(row);
  }

  void choose(int row) {
    // Repeated reports of the same row are skipped. A row set in selected_ but never reported, as
    // reload's clamp can leave, is still reported.
    if (row == selected_ && reported_ == row) return;
    selected_ = row;
    reported_ = row;
    if (owner_.delegate_) owner_.delegate_->did_select_row(owner_, row, component_);
  }

  std::vector<std::shared_ptr<View>> rows_;
  int selected_ = 0;
  int reported_ = 0;

 private:
  PickerView& owner_;
  int component_;
  double h_ = 36;
  int wheel_rest_ = 0;
};

PickerView::PickerView(const Rect& frame) : View(frame) {
  set_background_color(Color::white());
  set_clips_to_bounds(true);
}

PickerView::~PickerView() {
  // Each wheel is its own delegate and holds a reference to this picker; clearing the delegate
  // stops it from reacting to scrolling once the picker is gone.
  for (auto& w : wheels_) w->set_delegate(nullptr);
}

void PickerView::build() {
  for (auto& w : wheels_) {
    w->set_delegate(nullptr);
    w->remove_from_superview();
  }
  wheels_.clear();
  int n = source_ ? source_->number_of_components(*this) : 0;
  for (int c = 0; c < n; ++c) {
    auto w = std::make_shared<Wheel>(*this, c);
    add_subview(w);
    wheels_.push_back(w);
  }
  layout_subviews();
}

void PickerView::layout_subviews() {
  const Rect b = bounds();
  const int n = number_of_components();
  if (n == 0) return;
  double fixed = 0;
  int flexible = 0;
  std::vector<double> widths(n);
  for (int c = 0; c < n; ++c) {
    widths[c] = delegate_ ? delegate_->width_for_component(*this, c) : -1;
    if (widths[c] > 0) fixed += widths[c];
    else ++flexible;
  }
  double x = 0;
  for (int c = 0; c < n; ++c) {
    // Flexible wheels share the width the fixed ones leave: in a 320-wide picker with one fixed
    // wheel of 100 and two flexible wheels, each flexible wheel gets 110.
    double w = widths[c] > 0 ? widths[c] : (b.width() - fixed) / std::max(1, flexible);
    wheels_[c]->set_frame(Rect(x, 0, w, b.height()));
    // The rows are rebuilt on every layout, so their widths and the centering padding follow the
    // new frame.
    wheels_[c]->reload();
    x += w;
  }
}

void PickerView::reload_all_components() { build(); }

void PickerView::reload_component(int component) {
  if (component >= 0 && component < number_of_components()) wheels_[component]->reload();
}

int PickerView::selected_row(int component) const {
  if (component < 0 || component >= number_of_components()) return -1;
  // Returns -1 for an unknown component and for a wheel with no rows.
  return wheels_[component]->rows_.empty() ? -1 : wheels_[component]->selected_;
}

void PickerView::select_row(int row, int component, bool animated) {
  if (component < 0 || component >= number_of_components()) return;
  auto& w = wheels_[component];
  if (row < 0 || row >= static_cast<int>(w->rows_.size())) return;
  // The row is marked as reported first, so a later settle on it does not tell the delegate about
  // a row it chose itself.
  w->reported_ = row;
  w->select(row, animated);
}

View* PickerView::view_for_row(int row, int component) const {
  if (component < 0 || component >= number_of_components()) return nullptr;
  auto& rows = wheels_[component]->rows_;
  return row >= 0 && row < static_cast<int>(rows.size()) ? rows[row].get() : nullptr;
}

}  // namespace pelora::ui
