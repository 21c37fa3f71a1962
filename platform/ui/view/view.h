// A rectangle of the screen with subviews, over a Qt widget of its own.
//
// Geometry is kept as the phone platform keeps it: a centre in the
// superview's coordinates, bounds whose origin shifts the subviews (a scroll
// view scrolls by moving its bounds' origin), and a transform about the
// centre; `frame` is derived from these. Model values change at once, also
// inside an animation; only what is shown moves over time.
//
// Views are shared: a superview holds its subviews, and a page may keep its
// own references to any of them. A view removed from its superview keeps its
// widget, hidden and parentless, until its last reference goes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/view/geometry.h"
#include "platform/ui/view/painter.h"

namespace pelora::ui {

class GestureRecognizer;
class Window;
struct Touch;

class View : public std::enable_shared_from_this<View> {
 public:
  View();
  explicit View(const Rect& frame);
  virtual ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  // Geometry (points).
  Rect frame() const;
  void set_frame(const Rect& f);
  Rect bounds() const;
  void set_bounds(const Rect& b);
  Point center() const;
  void set_center(Point c);
  Transform transform() const;
  void set_transform(const Transform& t);

  // Look.
  double alpha() const;
  void set_alpha(double a);
  bool hidden() const;
  void set_hidden(bool h);
  Color background_color() const;
  void set_background_color(Color c);
  bool clips_to_bounds() const;
  void set_clips_to_bounds(bool c);
  double corner_radius() const;
  void set_corner_radius(double r);
  double border_width() const;
  Color border_color() const;
  void set_border(double width, Color c);
  // Custom drawing in the view's bounds, under the subviews.
  using DrawHook = std::function<void(Painter&, const Rect& bounds)>;
  void set_draw_hook(DrawHook hook);
  void set_needs_display();
  // Draws the view on the screen before returning, for a change that must be
  // seen even when the main thread is too busy to draw it in time.
  void display_now();

  // Identity.
  int tag() const;
  void set_tag(int t);
  // This view or the first of its descendants (depth first) with the tag.
  View* view_with_tag(int t);

  // Hierarchy. Later subviews lie above earlier ones.
  View* superview() const;
  const std::vector<std::shared_ptr<View>>& subviews() const;
  void add_subview(std::shared_ptr<View> v);
  void insert_subview_at(std::shared_ptr<View> v, size_t index);
  void insert_subview_above(std::shared_ptr<View> v, const View* sibling);
  void insert_subview_below(std::shared_ptr<View> v, const View* sibling);
  void bring_subview_to_front(const View* v);
  void send_subview_to_back(const View* v);
  void remove_from_superview();
  bool is_descendant_of(const View* ancestor) const;
  // The window the view is in, or nullptr.
  Window* window() const;

  // Touches.
  bool user_interaction_enabled() const;
  void set_user_interaction_enabled(bool e);
  // The deepest visible, interactive view under `p` (in this view's bounds
  // coordinates), or nullptr.
  virtual View* hit_test(Point p);
  virtual bool point_inside(Point p) const;
  Point convert_point_to(Point p, const View* to) const;    // to == nullptr: window
  Point convert_point_from(Point p, const View* from) const;
  Rect convert_rect_to(const Rect& r, const View* to) const;
  void add_gesture_recognizer(std::shared_ptr<GestureRecognizer> g);
  // A recogniser removed in the middle of its gesture is cancelled first.
  void remove_gesture_recognizer(const GestureRecognizer* g);
  const std::vector<std::shared_ptr<GestureRecognizer>>& gesture_recognizers() const;
  // Raw touches of the touch sequences that start on this view; by default
  // passed on to the superview.
  virtual void touches_began(const std::vector<Touch>& touches);
  virtual void touches_moved(const std::vector<Touch>& touches);
  virtual void touches_ended(const std::vector<Touch>& touches);
  virtual void touches_cancelled(const std::vector<Touch>& touches);

  // Layout.
  virtual void layout_subviews() {}
  void set_needs_layout();
  void layout_if_needed();
  virtual Size size_that_fits(Size s) const { return bounds().size; }
  void size_to_fit();

  // Ends text editing in this view and its descendants (the keyboard closes).
  bool end_editing();
  // The text this view shows (for localisation, the test driver and the
  // screen reader); empty for views without text.
  virtual std::string text_content() const { return {}; }

  // Animations. The block's changes to frame, bounds, centre, transform and
  // alpha take effect at once in the model and are shown moving over
  // `seconds` of pelora::clock(); `completion(finished)` runs when they end
  // (finished is false when a later change took over a property).
  static void animate(double seconds, const std::function<void()>& changes,
                      std::function<void(bool finished)> completion = {});
  static void animate(double seconds, double delay, const std::function<void()>& changes,
                      std::function<void(bool finished)> completion = {});
  // Ends every running animation now, completions included (tests, and a
  // window that must show its final state at once).
  static void finish_all_animations();
  // While set, animations end as soon as their block has run.
  static void set_animations_instant(bool instant);
  static int running_animations();

  struct Impl;
  Impl& impl() const { return *d_; }

 protected:
  // Called when the widget's own size in points changed.
  virtual void bounds_size_changed() {}

 private:
  void apply_geometry();
  void reposition_subviews();
  void attach(std::shared_ptr<View> v, size_t index);
  void restack();
  std::unique_ptr<Impl> d_;
  friend class Window;
  friend struct Animations;
};

}  // namespace pelora::ui
