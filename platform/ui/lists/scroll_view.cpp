/*
 * A scroll view that moves its content by changing its bounds origin, which serves as the content
 * offset. A pan drags the content, at half speed past the edges when bounces_ is set. When the pan
 * ends, paging or clamping picks a target, and a 16 ms timer eases the offset there over 250 ms.
 * Wheel notches scroll 40 points or one page, while pinch and Ctrl+wheel scale the delegate's zoom
 * view and resize the content to match. Each offset change made through set_offset_now is passed
 * to the attached refresh controls and then to the delegate.
 */
#include "platform/ui/lists/scroll_view.h"

#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "common/clock.h"
#include "platform/ui/lists/refresh_control.h"
#include "platform/ui/view/qt_view.h"

namespace pelora::ui {
namespace {
constexpr int64_t kSettleMs = 250;
constexpr double kWheelStep = 40;  // points per wheel notch
}  // namespace

ScrollView::ScrollView() : ScrollView(Rect()) {}

ScrollView::ScrollView(const Rect& frame) : View(frame) {
  set_clips_to_bounds(true);
  pan_ = std::make_shared<PanGestureRecognizer>();
  pan_->cancels_touches_in_view = true;
  // A drag along an axis the view cannot scroll is left to the views beneath
  // (a sideways swipe over a list opens the side menu).
  pan_->should_begin = [this](GestureRecognizer& g) {
    if (!scroll_enabled_) return false;
    Point t = static_cast<PanGestureRecognizer&>(g).translation_in(nullptr);
    bool horizontal = std::abs(t.x) > std::abs(t.y);
    // A drag of (30, 5) is horizontal, so it begins only if the content can scroll sideways.
    return horizontal ? can_scroll_x() : can_scroll_y();
  };
  pan_->add_target([this](GestureRecognizer& g) { on_pan(static_cast<PanGestureRecognizer&>(g)); });
  add_gesture_recognizer(pan_);
  pinch_ = std::make_shared<PinchGestureRecognizer>();
  pinch_->should_begin = [this](GestureRecognizer&) {
    return max_zoom_ > min_zoom_ && delegate_ && delegate_->view_for_zooming(*this);
  };
  pinch_->add_target([this](GestureRecognizer& g) { on_pinch(static_cast<PinchGestureRecognizer&>(g)); });
  add_gesture_recognizer(pinch_);
  impl().on_wheel = [this](QWheelEvent* e) {
    QPoint d = e->angleDelta();
    bool shift = e->modifiers() & Qt::ShiftModifier;
    int dx = shift ? d.y() : d.x();
    int dy = shift ? 0 : d.y();
    // Shift turns the vertical wheel into horizontal scrolling. Deltas are divided by 120 into
    // whole notches, so a touchpad event smaller than a notch does nothing here.
    return on_wheel(dx / 120, dy / 120, e->modifiers() & Qt::ControlModifier);
  };
}

ScrollView::~ScrollView() {
  if (anim_) Timers::cancel(anim_);
  // The refresh controls can outlive this view; clearing their back pointers makes their methods
  // return early.
  if (header_refresh_) header_refresh_->sv_ = nullptr;
  if (footer_refresh_) footer_refresh_->sv_ = nullptr;
}

bool ScrollView::can_scroll_x() const {
  // Bouncing makes an axis scrollable even when the content fits; the 0.5 allowance ignores
  // rounding overshoot.
  return bounce_h_ || content_size_.width + inset_.left + inset_.right > bounds().width() + 0.5;
}
bool ScrollView::can_scroll_y() const {
  return bounce_v_ || content_size_.height + inset_.top + inset_.bottom > bounds().height() + 0.5;
}

Point ScrollView::min_offset() const { return Point{-inset_.left, rest_top()}; }

Point ScrollView::max_offset() const {
  Rect b = bounds();
  // The maximum never falls below the minimum, so content smaller than the view rests at the
  // minimum offset.
  return Point{std::max(-inset_.left, content_size_.width + inset_.right - b.width()),
               std::max(rest_top(), content_size_.height + inset_.bottom + rest_extra_bottom_ - b.height())};
}

Point ScrollView::clamp(Point p) const {
  Point lo = min_offset(), hi = max_offset();
  return Point{std::clamp(p.x, lo.x, hi.x), std::clamp(p.y, lo.y, hi.y)};
}

void ScrollView::set_content_size(Size s) {
  content_size_ = s;
  offset_changed();
}

void ScrollView::set_content_inset(const EdgeInsets& in) {
  inset_ = in;
  offset_changed();
}

void ScrollView::set_scroll_enabled(bool e) {
  scroll_enabled_ = e;
  pan_->set_enabled(e);
}

void ScrollView::set_offset_now(Point p) {
  Rect b = bounds();
  // An unchanged offset notifies nobody.
  if (b.origin == p) return;
  set_bounds(Rect(p, b.size));
  offset_changed();
  if (header_refresh_) header_refresh_->scrolled();
  if (footer_refresh_) footer_refresh_->scrolled();
  if (delegate_) delegate_->did_scroll(*this);
}

void ScrollView::set_content_offset(Point p, bool animated) {
  if (anim_) {
    Timers::cancel(anim_);
    anim_ = 0;
  }
  if (!animated) {
    set_offset_now(p);
    return;
  }
  animate_offset(p, false);
}

void ScrollView::animate_offset(Point to, bool decelerate) {
  if (anim_) Timers::cancel(anim_);
  anim_from_ = content_offset();
  anim_to_ = to;
  anim_start_ = pelora::clock().now_ms();
  anim_decelerate_ = decelerate;
  decelerating_ = decelerate;
  // The first step runs one timer tick later, and each step schedules the next until t reaches 1.
  anim_ = Timers::after(16, [this] { offset_step(); });
}

void ScrollView::offset_step() {
  anim_ = 0;
  double t = std::min(1.0, double(pelora::clock().now_ms() - anim_start_) / kSettleMs);
  // Ease-out curve: at t = 0.5 the offset has covered 1 - 0.25 = 0.75 of the distance.
  double e = 1 - (1 - t) * (1 - t);
  set_offset_now(Point{anim_from_.x + (anim_to_.x - anim_from_.x) * e, anim_from_.y + (anim_to_.y - anim_from_.y) * e});
  if (t < 1) {
    anim_ = Timers::after(16, [this] { offset_step(); });
    return;
  }
  bool was_decelerating = anim_decelerate_;
  decelerating_ = false;
  if (!delegate_) return;
  // Only the last step reports: the end of deceleration for drag settles and wheel paging, and the
  // end of a scrolling animation otherwise.
  if (was_decelerating) delegate_->did_end_decelerating(*this);
  else delegate_->did_end_scrolling_animation(*this);
}

int ScrollView::current_page() const {
  Rect b = bounds();
  // Horizontal paging is checked first; offset 500 in a 320-wide view rounds 1.56 to page 2.
  if (can_scroll_x() && b.width() > 0) return static_cast<int>(std::lround(content_offset().x / b.width()));
  if (b.height() > 0) return static_cast<int>(std::lround(content_offset().y / b.height()));
  return 0;
}

void ScrollView::on_pan(PanGestureRecognizer& g) {
  const Rect b = bounds();
  switch (g.state()) {
    case GestureState::Began:
      // A new drag stops a running animation where it is.
      if (anim_) {
        Timers::cancel(anim_);
        anim_ = 0;
        decelerating_ = false;
      }
      dragging_ = true;
      drag_start_ = content_offset();
      if (delegate_) delegate_->will_begin_dragging(*this);
      [[fallthrough]];
    case GestureState::Changed: {
      Point t = g.translation_in(nullptr);
      // The translation is subtracted: a finger moving down by 30 lowers the offset by 30 and
      // shows the content above.
      Point want{can_scroll_x() ? drag_start_.x - t.x : drag_start_.x, can_scroll_y() ? drag_start_.y - t.y : drag_start_.y};
      Point c = clamp(want);
      // Past an edge the content follows the finger at half speed.
      if (bounces_) want = Point{c.x + (want.x - c.x) / 2, c.y + (want.y - c.y) / 2};
      else want = c;
      // With bouncing, wanting -40 against a minimum of 0 gives -20.
      set_offset_now(want);
      break;
    }
    case GestureState::Ended:
    case GestureState::Cancelled: {
      dragging_ = false;
      Point now = content_offset();
      // A refresh control pulled past its height starts and holds the edge open.
      if (header_refresh_) header_refresh_->released();
      if (footer_refresh_) footer_refresh_->released();
      // The limits are read after released(), so the rest space of a refresh that has just started
      // is already part of the target.
      Point lo = min_offset(), hi = max_offset();
      Point target = clamp(now);
      if (paging_ && g.state() == GestureState::Ended) {
        Point v = g.velocity_in(nullptr);
        if (can_scroll_x() && b.width() > 0) {
          double start_page = std::round(drag_start_.x / b.width());
          double page = std::round(now.x / b.width());
          // A flick faster than 300 points per second that has not crossed half a page still turns
          // one page against the finger's velocity, so a leftward flick goes to the next page.
          if (page == start_page && std::abs(v.x) > 300) page += v.x < 0 ? 1 : -1;
          target.x = std::clamp(page * b.width(), lo.x, hi.x);
        } else if (b.height() > 0) {
          double start_page = std::round(drag_start_.y / b.height());
          double page = std::round(now.y / b.height());
          if (page == start_page && std::abs(v.y) > 300) page += v.y < 0 ? 1 : -1;
          target.y = std::clamp(page * b.height(), lo.y, hi.y);
        }
      }
      target = clamp(target);
      // In paging mode the settle animation always runs, so did_end_decelerating follows even when
      // the view already rests on a page.
      bool settle = !(target == now) || paging_;
      if (delegate_) delegate_->did_end_dragging(*this, settle);
      if (settle) animate_offset(target, true);
      break;
    }
    default: break;
  }
}

void ScrollView::on_pinch(PinchGestureRecognizer& g) {
  switch (g.state()) {
    case GestureState::Began:
      pinch_start_zoom_ = zoom_;
      [[fallthrough]];
    case GestureState::Changed:
      // The scale is relative to the zoom at the gesture's start: a start of 2 and a pinch of 1.5
      // give 3 before clamping.
      apply_zoom(std::clamp(pinch_start_zoom_ * g.scale(), min_zoom_, max_zoom_));
      break;
    case GestureState::Ended:
    case GestureState::Cancelled:
      if (delegate_) delegate_->did_end_zooming(*this, delegate_->view_for_zooming(*this), zoom_);
      break;
    default: break;
  }
}

bool ScrollView::on_wheel(int dx, int dy, bool ctrl) {
  if (ctrl) {
    if (!(max_zoom_ > min_zoom_) || !delegate_ || !delegate_->view_for_zooming(*this) || dy == 0) return false;
    // Each notch scales by 1.25, so two notches up from 1 give 1.5625 before clamping.
    apply_zoom(std::clamp(zoom_ * std::pow(1.25, dy), min_zoom_, max_zoom_));
    delegate_->did_end_zooming(*this, delegate_->view_for_zooming(*this), zoom_);
    return true;
  }
  if (!scroll_enabled_ || (dx == 0 && dy == 0)) return false;
  const Rect b = bounds();
  Point now = content_offset();
  Point target = now;
  if (paging_) {
    // Wheel up (positive dy) goes back a page, and a vertical wheel also pages a horizontal pager.
    int step = dy != 0 ? -dy : -dx;
    if (can_scroll_x()) target.x = (current_page() + step) * b.width();
    else target.y = (current_page() + step) * b.height();
    target = clamp(target);
    if (target == now) return false;
    animate_offset(target, true);
    return true;
  }
  if (can_scroll_y() && dy != 0) target.y -= dy * kWheelStep;
  // A plain vertical wheel also scrolls a view that can only scroll sideways.
  if (can_scroll_x()) target.x -= (dx != 0 ? dx : (can_scroll_y() ? 0 : dy)) * kWheelStep;
  target = clamp(target);
  if (target == now) return false;
  set_offset_now(target);
  return true;
}

void ScrollView::set_zoom_limits(double min, double max) {
  min_zoom_ = min;
  // A max below min is raised to min, and equal limits keep the pinch from beginning.
  max_zoom_ = std::max(min, max);
}

void ScrollView::set_zoom_scale(double s, bool animated) {
  apply_zoom(std::clamp(s, min_zoom_, max_zoom_));
  if (delegate_) delegate_->did_end_zooming(*this, delegate_->view_for_zooming(*this), zoom_);
}

void ScrollView::apply_zoom(double s) {
  View* z = delegate_ ? delegate_->view_for_zooming(*this) : nullptr;
  if (!z) return;
  Point focus = content_offset();
  double old = zoom_;
  zoom_ = s;
  z->set_transform(Transform::scale(s, s));
  Size base = z->bounds().size;
  // Centering the scaled view at half its scaled size puts its top-left corner at the content
  // origin.
  z->set_center(Point{base.width * s / 2, base.height * s / 2});
  content_size_ = Size{base.width * s, base.height * s};
  // Keep the middle of what was seen in the middle.
  Rect b = bounds();
  // The visible middle is scaled about the content origin: zooming from 1 to 2 at offset 0 in a
  // 320-wide view moves the middle from 160 to 320, so the new offset is 160.
  Point mid{(focus.x + b.width() / 2) / old * s - b.width() / 2, (focus.y + b.height() / 2) / old * s - b.height() / 2};
  set_offset_now(clamp(mid));
  offset_changed();
  if (delegate_) delegate_->did_zoom(*this);
}

void ScrollView::scroll_rect_to_visible(const Rect& r, bool animated) {
  Rect b = bounds();
  Point p = b.origin;
  if (r.min_y() < b.min_y()) p.y = r.min_y();
  else if (r.max_y() > b.max_y()) p.y = r.max_y() - b.height();
  if (r.min_x() < b.min_x()) p.x = r.min_x();
  else if (r.max_x() > b.max_x()) p.x = r.max_x() - b.width();
  set_content_offset(clamp(p), animated);
}

// A new bounds size is handled like a change of content size or inset.
void ScrollView::bounds_size_changed() { offset_changed(); }

}  // namespace pelora::ui
