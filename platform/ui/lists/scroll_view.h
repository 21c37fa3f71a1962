// A scroll view: its content is its subviews, scrolled by moving the bounds'
// origin (the content offset). A finger drags it (it pulls past the edges at
// half speed and springs back), paging snaps to whole pages, the wheel
// scrolls, and a pinch (ctrl + wheel in a window) zooms the delegate's view
// between the zoom limits. Offset animations run on pelora::clock().
#pragma once

#include <memory>

#include "platform/ui/gestures/recognizers.h"
#include "platform/ui/view/timers.h"
#include "platform/ui/view/view.h"

namespace pelora::ui {

class ScrollView;
class RefreshControl;

class ScrollViewDelegate {
 public:
  virtual ~ScrollViewDelegate() = default;
  virtual void did_scroll(ScrollView&) {}
  virtual void will_begin_dragging(ScrollView&) {}
  virtual void did_end_dragging(ScrollView&, bool will_decelerate) {}
  virtual void did_end_decelerating(ScrollView&) {}
  virtual void did_end_scrolling_animation(ScrollView&) {}
  virtual View* view_for_zooming(ScrollView&) { return nullptr; }
  virtual void did_zoom(ScrollView&) {}
  virtual void did_end_zooming(ScrollView&, View*, double scale) {}
};

class ScrollView : public View {
 public:
  ScrollView();
  explicit ScrollView(const Rect& frame);
  ~ScrollView() override;

  Point content_offset() const { return bounds().origin; }
  void set_content_offset(Point p, bool animated = false);
  Size content_size() const { return content_size_; }
  void set_content_size(Size s);
  EdgeInsets content_inset() const { return inset_; }
  void set_content_inset(const EdgeInsets& in);
  // The offsets a drag comes to rest within.
  Point min_offset() const;
  Point max_offset() const;

  bool paging_enabled() const { return paging_; }
  void set_paging_enabled(bool p) { paging_ = p; }
  bool scroll_enabled() const { return scroll_enabled_; }
  void set_scroll_enabled(bool e);
  bool bounces() const { return bounces_; }
  void set_bounces(bool b) { bounces_ = b; }
  void set_always_bounce_vertical(bool b) { bounce_v_ = b; }
  void set_always_bounce_horizontal(bool b) { bounce_h_ = b; }
  void set_shows_indicators(bool h, bool v) { indicators_h_ = h; indicators_v_ = v; }
  bool dragging() const { return dragging_; }
  bool decelerating() const { return decelerating_; }
  // The page the offset is on (paging along the scrolling axis).
  int current_page() const;

  double minimum_zoom_scale() const { return min_zoom_; }
  double maximum_zoom_scale() const { return max_zoom_; }
  void set_zoom_limits(double min, double max);
  double zoom_scale() const { return zoom_; }
  void set_zoom_scale(double s, bool animated = false);

  // Assigned, not owned.
  void set_delegate(ScrollViewDelegate* d) { delegate_ = d; }
  ScrollViewDelegate* delegate() const { return delegate_; }
  PanGestureRecognizer& pan_gesture_recognizer() { return *pan_; }
  PinchGestureRecognizer& pinch_gesture_recognizer() { return *pinch_; }

  void scroll_rect_to_visible(const Rect& r, bool animated);

 protected:
  // The offset changed (lists lay out their visible cells here).
  virtual void offset_changed() {}
  void bounds_size_changed() override;
  // Where the offset rests at the top while a refresh runs.
  double rest_top() const { return -inset_.top - rest_extra_top_; }
  double rest_extra_top_ = 0;
  double rest_extra_bottom_ = 0;
  RefreshControl* header_refresh_ = nullptr;
  RefreshControl* footer_refresh_ = nullptr;

 private:
  friend class RefreshControl;
  void on_pan(PanGestureRecognizer& g);
  void on_pinch(PinchGestureRecognizer& g);
  bool on_wheel(int dx, int dy, bool ctrl);
  void set_offset_now(Point p);
  void animate_offset(Point to, bool decelerate);
  void offset_step();
  void apply_zoom(double s);
  Point clamp(Point p) const;
  bool can_scroll_x() const;
  bool can_scroll_y() const;

  Size content_size_;
  EdgeInsets inset_;
  bool paging_ = false, scroll_enabled_ = true, bounces_ = true;
  bool bounce_v_ = false, bounce_h_ = false;
  bool indicators_h_ = true, indicators_v_ = true;
  bool dragging_ = false, decelerating_ = false;
  Point drag_start_;
  double min_zoom_ = 1, max_zoom_ = 1, zoom_ = 1, pinch_start_zoom_ = 1;
  ScrollViewDelegate* delegate_ = nullptr;
  std::shared_ptr<PanGestureRecognizer> pan_;
  std::shared_ptr<PinchGestureRecognizer> pinch_;
  Timers::Id anim_ = 0;
  Point anim_from_, anim_to_;
  int64_t anim_start_ = 0;
  bool anim_decelerate_ = false;
};

}  // namespace pelora::ui
