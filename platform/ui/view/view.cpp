/*
 * Implements View as a tree of shared_ptr-owned nodes, each backed by a ViewWidget whose pixel
 * geometry comes from the view's center, bounds and transform in points times Screen::scale. The
 * setters for frame, bounds, center, transform and alpha go through the Animations singleton.
 * Inside an animate block they record the starting value, and outside one they take the property
 * away from any running animation. Running animations step on a 16 ms Timers timer and write
 * interpolated values into shown_frame and shown_alpha, which apply_geometry and apply_look prefer
 * over the model values. ViewWidget turns Qt mouse, wheel, key, resize and close events into
 * TouchDispatch calls or per-view hooks.
 */
#include "platform/ui/view/view.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <algorithm>
#include <cmath>

#include "common/clock.h"
#include "platform/ui/view/qt_view.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/timers.h"
#include "platform/ui/view/window.h"

namespace pelora::ui {

// ---------------------------------------------------------------- animations

struct Animations {
  // One animated property of one view: is_alpha picks the alpha pair or the frame pair, and the
  // view is held weakly so an animation does not keep it alive.
  struct Prop {
    std::weak_ptr<View> view;
    bool is_alpha = false;
    Rect from_frame, to_frame;
    double from_alpha = 1, to_alpha = 1;
  };
  // One animate call. start is in clock milliseconds with the delay included. finished starts true
  // and turns false once a change outside the animation takes a property away, and that flag is
  // what the completion receives.
  struct Group {
    std::vector<Prop> props;
    std::function<void(bool)> completion;
    int64_t start = 0;
    int64_t duration = 0;
    bool finished = true;
  };
  std::vector<std::shared_ptr<Group>> running;
  // The group the current animate block is filling, or null outside one; animate saves and
  // restores it, so nested blocks record into the innermost group.
  Group* recording = nullptr;
  bool instant = false;
  // True while a step timer is queued, so schedule never queues a second one.
  bool ticking = false;
  Timers::Id step_timer = 0;

  static Animations& get() {
    static Animations a;
    return a;
  }

  // A change outside an animation takes the property from any running one.
  void take_over(View* v, bool is_alpha) {
    // A group that loses the property keeps running for its other properties but will report false
    // to its completion.
    for (auto& g : running) {
      auto& ps = g->props;
      auto it = std::remove_if(ps.begin(), ps.end(), [&](const Prop& p) {
        auto pv = p.view.lock();
        return pv.get() == v && p.is_alpha == is_alpha;
      });
      if (it != ps.end()) {
        ps.erase(it, ps.end());
        g->finished = false;
      }
    }
    // Dropping the shown value lets the caller's following apply_geometry or apply_look show the
    // new model value.
    if (is_alpha) v->d_->shown_alpha.reset();
    else v->d_->shown_frame.reset();
  }

  void record(View* v, bool is_alpha, Rect from_f, double from_a) {
    auto& ps = recording->props;
    for (auto& p : ps) {
      if (p.view.lock().get() == v && p.is_alpha == is_alpha) return;  // keeps the first "from"
    }
    Prop p;
    p.view = v->weak_from_this();
    p.is_alpha = is_alpha;
    p.from_frame = from_f;
    p.from_alpha = from_a;
    ps.push_back(p);
  }

  // Blends linearly at t; tick passes the eased t, so a frame going from x 0 to x 100 shows x 50
  // at t 0.5.
  static void show(View* v, const Prop& p, double t) {
    if (p.is_alpha) {
      v->d_->shown_alpha = p.from_alpha + (p.to_alpha - p.from_alpha) * t;
      v->d_->apply_look();
    } else {
      auto& a = p.from_frame;
      auto& b = p.to_frame;
      v->d_->shown_frame = Rect(a.x() + (b.x() - a.x()) * t, a.y() + (b.y() - a.y()) * t,
                               a.width() + (b.width() - a.width()) * t, a.height() + (b.height() - a.height()) * t);
      v->apply_geometry();
    }
  }

  // The model already holds the target, so clearing the shown value is enough to show the end
  // state.
  static void settle(View* v, const Prop& p) {
    if (p.is_alpha) {
      v->d_->shown_alpha.reset();
      v->d_->apply_look();
    } else {
      v->d_->shown_frame.reset();
      v->apply_geometry();
    }
  }

  // The group leaves running before its completion is called, so a completion sees
  // running_animations without it and can start new animations.
  void complete(std::shared_ptr<Group> g) {
    for (auto& p : g->props)
      if (auto v = p.view.lock()) settle(v.get(), p);
    running.erase(std::remove(running.begin(), running.end(), g), running.end());
    if (g->completion) g->completion(g->finished);
  }

  // ticking is cleared first so the schedule call at the end can queue the next step, and the loop
  // walks a copy because complete erases from running and completions may add groups.
  void tick() {
    ticking = false;
    step_timer = 0;
    const int64_t now = pelora::clock().now_ms();
    for (auto& g : std::vector<std::shared_ptr<Group>>(running)) {
      // A delayed group keeps showing the starting values animate set until its start time.
      if (now < g->start) continue;
      // Example: start 1000, duration 300 and now 1150 give t 0.5; a duration of zero or less
      // completes on the first step after start.
      double t = g->duration <= 0 ? 1.0 : std::min(1.0, double(now - g->start) / g->duration);
      if (t >= 1.0) {
        complete(g);
        continue;
      }
      // Cosine easing is slow at both ends: t 0.25 becomes about 0.146 and t 0.5 stays 0.5.
      double eased = 0.5 - 0.5 * std::cos(t * M_PI);  // ease in and out
      for (auto& p : g->props)
        if (auto v = p.view.lock()) show(v.get(), p, eased);
    }
    schedule();
  }

  // Queues one step 16 ms ahead while any group runs; tick calls this again, so stepping stops
  // once running is empty.
  void schedule() {
    if (running.empty() || ticking) return;
    ticking = true;
    step_timer = Timers::after(16, [] { get().tick(); });
  }

  // Nothing runs afterwards, so the pending step goes too: left behind, it
  // would stay due at the old clock's time and hold back every later
  // animation when a test installs a new clock behind it.
  void finish_all() {
    while (!running.empty()) complete(running.front());
    if (ticking) Timers::cancel(step_timer);
    ticking = false;
    step_timer = 0;
  }
};

void View::animate(double seconds, const std::function<void()>& changes, std::function<void(bool)> completion) {
  animate(seconds, 0, changes, std::move(completion));
}

// Setters called inside changes record their starting values into this group; the targets are read
// back from the model afterwards.
void View::animate(double seconds, double delay, const std::function<void()>& changes,
                   std::function<void(bool)> completion) {
  auto& a = Animations::get();
  auto g = std::make_shared<Animations::Group>();
  // Saving the outer group lets animate be called from inside another animate block.
  Animations::Group* outer = a.recording;
  a.recording = g.get();
  if (changes) changes();
  a.recording = outer;
  // The model holds the new values; record them as the targets.
  for (auto& p : g->props) {
    auto v = p.view.lock();
    if (!v) continue;
    p.to_frame = v->frame();
    p.to_alpha = v->d_->alpha;
  }
  g->completion = std::move(completion);
  // Example: a delay of 0.25 s at clock 1000 gives start 1250.
  g->start = pelora::clock().now_ms() + static_cast<int64_t>(std::lround(delay * 1000));
  g->duration = static_cast<int64_t>(std::lround(seconds * 1000));
  // Instant mode, or zero duration with no delay, settles at once and reports true without
  // entering running; zero duration with a delay still waits for its start.
  if (a.instant || (g->duration <= 0 && delay <= 0)) {
    for (auto& p : g->props)
      if (auto v = p.view.lock()) Animations::settle(v.get(), p);
    if (g->completion) g->completion(true);
    return;
  }
  // Show the starting values until the first step.
  for (auto& p : g->props)
    if (auto v = p.view.lock()) Animations::show(v.get(), p, 0);
  a.running.push_back(g);
  a.schedule();
}

void View::finish_all_animations() { Animations::get().finish_all(); }
// Turning instant on also ends the running animations, which calls their completions.
void View::set_animations_instant(bool instant) {
  Animations::get().instant = instant;
  if (instant) finish_all_animations();
}
int View::running_animations() { return static_cast<int>(Animations::get().running.size()); }

// ---------------------------------------------------------------- the widget

ViewWidget::ViewWidget(View* v, QWidget* parent) : QWidget(parent), view_(v) {
  setAttribute(Qt::WA_NoSystemBackground);
  setMouseTracking(false);
}

// Maps a widget-local pixel position into the top-level widget, then divides by the scale, giving
// window coordinates in points.
Point ViewWidget::window_point(const QPointF& local) const {
  QWidget* top = window();
  QPointF p = mapTo(top, local);
  return Point{p.x() / Screen::scale(), p.y() / Screen::scale()};
}

// Paints in pixels in this order: background, then the draw hook in the view's bounds coordinates,
// then the border on top.
void ViewWidget::paintEvent(QPaintEvent*) {
  if (!view_) return;
  auto& d = view_->impl();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = Screen::scale();
  QRectF r(0, 0, width(), height());
  QPainterPath shape;
  // The corner radius is in points, so it is multiplied by the scale.
  if (d.corner_radius > 0) shape.addRoundedRect(r, d.corner_radius * s, d.corner_radius * s);
  else shape.addRect(r);
  if (d.background.a > 0) p.fillPath(shape, qt::color(d.background));
  if (d.draw) {
    p.save();
    if (d.clips && d.corner_radius > 0) p.setClipPath(shape);
    // Bounds map onto the widget, so a scaled view draws scaled.
    const Rect b = d.bounds;
    if (b.width() > 0 && b.height() > 0) {
      // Example: bounds of 100x50 points in a 200x100 pixel widget scale by 2, and a bounds origin
      // of (10,0) is translated so that point 10 lands on the left edge.
      p.scale(width() / b.width(), height() / b.height());
      p.translate(-b.x(), -b.y());
    }
    qt::QtPainter painter(p);
    d.draw(painter, b);
    p.restore();
  }
  if (d.border_width > 0) {
    QPen pen(qt::color(d.border_color));
    pen.setWidthF(d.border_width * s);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // The pen is centred on the path, so the rect is inset by half the pen width to keep the whole
    // border inside the widget.
    double h = d.border_width * s / 2;
    QRectF br = r.adjusted(h, h, -h, -h);
    if (d.corner_radius > 0) p.drawRoundedRect(br, d.corner_radius * s, d.corner_radius * s);
    else p.drawRect(br);
  }
}

void ViewWidget::mousePressEvent(QMouseEvent* e) {
  // Only the left button becomes touch 0; ignored events are passed on to the parent widget by Qt.
  if (!view_ || e->button() != Qt::LeftButton) {
    e->ignore();
    return;
  }
  qt::end_text_editing_in(window());
  Window* w = view_->window();
  // A view outside a window starts no touch and leaves pressing_ false, so its moves and release
  // are dropped.
  if (!w) return;
  pressing_ = true;
  TouchDispatch::down(*w, 0, window_point(e->position()), view_);
}

void ViewWidget::mouseDoubleClickEvent(QMouseEvent* e) {
  // Qt reports the second press of a double click here; our recognisers count taps themselves.
  mousePressEvent(e);
}

void ViewWidget::mouseMoveEvent(QMouseEvent* e) {
  if (pressing_) TouchDispatch::move(0, window_point(e->position()));
}

void ViewWidget::mouseReleaseEvent(QMouseEvent* e) {
  if (!pressing_) return;
  pressing_ = false;
  TouchDispatch::up(0, window_point(e->position()));
}

void ViewWidget::wheelEvent(QWheelEvent* e) {
  // Offers the wheel to this view and then to each ancestor's on_wheel hook; the first hook that
  // returns true consumes it.
  for (View* v = view_; v; v = v->superview()) {
    auto& d = v->impl();
    if (d.on_wheel && d.on_wheel(e)) {
      e->accept();
      return;
    }
  }
  // Ctrl + wheel is a pinch of two fingers around the pointer: one notch
  // spreads or closes them by a quarter.
  Window* w = view_ ? view_->window() : nullptr;
  // A standard notch is 120 in angleDelta, and integer division turns a smaller delta into no
  // notch.
  const int notches = e->angleDelta().y() / 120;
  // Skipped while a touch is active, so the synthetic fingers 101 and 102 never mix with a real
  // press.
  if (w && (e->modifiers() & Qt::ControlModifier) && notches != 0 && !TouchDispatch::active()) {
    const Point c = window_point(e->position());
    // Example: two notches out spread each finger from 40 to 62.5 points from the pointer, and two
    // notches in bring it to 25.6.
    const double d0 = 40, d1 = d0 * std::pow(1.25, notches);
    TouchDispatch::down(*w, 101, Point{c.x - d0, c.y}, view_);
    TouchDispatch::down(*w, 102, Point{c.x + d0, c.y});
    // Eight equal steps, so recognisers see a gradual pinch rather than a jump.
    for (int i = 1; i <= 8; ++i) {
      double d = d0 + (d1 - d0) * i / 8;
      TouchDispatch::move(101, Point{c.x - d, c.y});
      TouchDispatch::move(102, Point{c.x + d, c.y});
    }
    TouchDispatch::up(101, Point{c.x - d1, c.y});
    TouchDispatch::up(102, Point{c.x + d1, c.y});
    e->accept();
    return;
  }
  e->ignore();
}

void ViewWidget::resizeEvent(QResizeEvent*) {
  // Only a host that is its own window reports its new size, converted from pixels to points.
  if (view_ && isWindow() && view_->impl().on_host_resized)
    view_->impl().on_host_resized(Size{Screen::to_points(width()), Screen::to_points(height())});
}

void ViewWidget::closeEvent(QCloseEvent* e) {
  if (view_ && view_->impl().on_close) view_->impl().on_close();
  QWidget::closeEvent(e);
}

void ViewWidget::keyPressEvent(QKeyEvent* e) {
  // Keys bubble up through the on_key hooks like the wheel; if no hook handles a key, QWidget's
  // default handling gets it.
  for (View* v = view_; v; v = v->superview()) {
    auto& d = v->impl();
    if (d.on_key && d.on_key(e)) return;
  }
  QWidget::keyPressEvent(e);
}

// Pushes hidden, alpha, corner clipping and interaction onto the host widget, with the animation's
// shown_alpha taking precedence over alpha.
void View::Impl::apply_look() {
  if (!host) return;
  // A detached widget is hidden unless its view is top-level.
  if (superview) host->setVisible(!hidden);
  else if (!top_level) host->hide();
  double a = shown_alpha.value_or(alpha);
  // The opacity effect exists only while alpha is below 0.999; an opaque view has none.
  if (a < 0.999) {
    if (!effect) {
      effect = new QGraphicsOpacityEffect(host);
      host->setGraphicsEffect(effect);
    }
    effect->setOpacity(std::max(0.0, a));
  } else if (effect) {
    host->setGraphicsEffect(nullptr);  // deletes it
    effect = nullptr;
  }
  if (clips && corner_radius > 0) {
    QPainterPath path;
    const double s = Screen::scale();
    path.addRoundedRect(QRectF(0, 0, host->width(), host->height()), corner_radius * s, corner_radius * s);
    // The mask is a polygon of the rounded rect at the current pixel size, so it has to be rebuilt
    // after a resize, which apply_geometry does.
    host->setMask(QRegion(path.toFillPolygon().toPolygon()));
  } else {
    host->clearMask();
  }
  // With interaction off, mouse events pass through this widget to whatever lies below it.
  host->setAttribute(Qt::WA_TransparentForMouseEvents, !interaction);
  host->update();
}

// ---------------------------------------------------------------- view

View::View() : View(Rect()) {}

// The widget starts hidden with no parent. Bounds take the frame's size at origin 0 and center
// takes the frame's middle, so frame() gives back the rect under the identity transform.
View::View(const Rect& frame) : d_(std::make_unique<Impl>()) {
  d_->self = this;
  d_->host = new ViewWidget(this);
  d_->host->hide();
  d_->bounds = Rect(0, 0, frame.width(), frame.height());
  d_->center = Point{frame.mid_x(), frame.mid_y()};
  apply_geometry();
}

View::~View() {
  // Recognisers are dropped from touch dispatch and lose their view pointer, so none refers to
  // this view afterwards.
  for (auto& g : d_->recognisers) {
    TouchDispatch::forget(*g);
    g->view_ = nullptr;
  }
  for (auto& s : d_->subviews) {
    s->d_->superview = nullptr;
    // A subview another owner keeps alive must not go down with our widget.
    s->d_->host->setParent(nullptr);
    s->d_->host->hide();
  }
  d_->subviews.clear();
  d_->host->detach();
  delete d_->host;
}

// The frame is derived, not stored. Example: bounds 100x40 centred on (60,30) give frame
// (10,10,100,40).
Rect View::frame() const {
  const auto& b = d_->bounds;
  Rect local(-b.width() / 2, -b.height() / 2, b.width(), b.height());
  Rect f = d_->transform.is_identity() ? local : d_->transform.apply(local);
  return f.offset(d_->center.x, d_->center.y);
}

void View::set_frame(const Rect& f) {
  auto& anim = Animations::get();
  // The animation starts from what is on screen now, so a change mid-animation begins where the
  // view visibly is.
  Rect before = d_->shown_frame.value_or(frame());
  if (anim.recording) anim.record(this, false, before, 0);
  else anim.take_over(this, false);
  Size old = d_->bounds.size;
  if (d_->transform.is_identity()) {
    d_->bounds.size = f.size;
  } else {
    // Keep the transform; the bounds take the size that maps onto the frame.
    Rect unit = d_->transform.apply(Rect(0, 0, 1, 1));
    // Example: a transform that doubles sizes maps the unit rect to 2x2, so a 200x100 frame gives
    // bounds 100x50; a transform that collapses an axis leaves the size as it was.
    if (unit.width() > 0 && unit.height() > 0) d_->bounds.size = Size{f.width() / unit.width(), f.height() / unit.height()};
  }
  d_->center = Point{f.mid_x(), f.mid_y()};
  apply_geometry();
  // A pure move does not trigger layout; only a change of bounds size does.
  if (!(old == d_->bounds.size)) set_needs_layout();
}

Rect View::bounds() const { return d_->bounds; }

void View::set_bounds(const Rect& b) {
  auto& anim = Animations::get();
  Rect before = d_->shown_frame.value_or(frame());
  if (anim.recording) anim.record(this, false, before, 0);
  else anim.take_over(this, false);
  // A new size resizes the widget and lays out, while a new origin only shifts where the subviews
  // sit.
  bool size_changed = !(b.size == d_->bounds.size);
  bool origin_changed = !(b.origin == d_->bounds.origin);
  d_->bounds = b;
  if (size_changed) {
    apply_geometry();
    set_needs_layout();
  }
  if (origin_changed) reposition_subviews();
}

Point View::center() const { return d_->center; }
void View::set_center(Point c) {
  auto& anim = Animations::get();
  Rect before = d_->shown_frame.value_or(frame());
  if (anim.recording) anim.record(this, false, before, 0);
  else anim.take_over(this, false);
  d_->center = c;
  apply_geometry();
}

Transform View::transform() const { return d_->transform; }
void View::set_transform(const Transform& t) {
  auto& anim = Animations::get();
  Rect before = d_->shown_frame.value_or(frame());
  if (anim.recording) anim.record(this, false, before, 0);
  else anim.take_over(this, false);
  d_->transform = t;
  apply_geometry();
  d_->host->update();
}

double View::alpha() const { return d_->alpha; }
void View::set_alpha(double a) {
  auto& anim = Animations::get();
  double before = d_->shown_alpha.value_or(d_->alpha);
  if (anim.recording) anim.record(this, true, Rect(), before);
  else anim.take_over(this, true);
  // Alpha is clamped to 0..1, and hit_test treats anything below 0.01 as invisible.
  d_->alpha = std::clamp(a, 0.0, 1.0);
  d_->apply_look();
}

bool View::hidden() const { return d_->hidden; }
void View::set_hidden(bool h) {
  d_->hidden = h;
  d_->apply_look();
}
Color View::background_color() const { return d_->background; }
void View::set_background_color(Color c) {
  d_->background = c;
  d_->host->update();
}
bool View::clips_to_bounds() const { return d_->clips; }
void View::set_clips_to_bounds(bool c) {
  d_->clips = c;
  d_->apply_look();
}
double View::corner_radius() const { return d_->corner_radius; }
void View::set_corner_radius(double r) {
  d_->corner_radius = r;
  d_->apply_look();
}
double View::border_width() const { return d_->border_width; }
Color View::border_color() const { return d_->border_color; }
void View::set_border(double width, Color c) {
  d_->border_width = width;
  d_->border_color = c;
  d_->host->update();
}
void View::set_draw_hook(DrawHook hook) {
  d_->draw = std::move(hook);
  d_->host->update();
}
void View::set_needs_display() { d_->host->update(); }
void View::display_now() { d_->host->repaint(); }

int View::tag() const { return d_->tag; }
void View::set_tag(int t) { d_->tag = t; }
View* View::view_with_tag(int t) {
  // Depth-first, with this view checked before its subviews in order, so the first match wins when
  // tags repeat.
  if (d_->tag == t) return this;
  for (auto& s : d_->subviews)
    if (View* v = s->view_with_tag(t)) return v;
  return nullptr;
}

View* View::superview() const { return d_->superview; }
const std::vector<std::shared_ptr<View>>& View::subviews() const { return d_->subviews; }

void View::attach(std::shared_ptr<View> v, size_t index) {
  if (!v || v.get() == this) return;
  // keep holds v alive while it is erased from its old parent's list, which may be this view's.
  auto keep = v;
  if (v->d_->superview) {
    auto& sib = v->d_->superview->d_->subviews;
    sib.erase(std::remove(sib.begin(), sib.end(), v), sib.end());
  }
  // The index is applied after that removal, so re-adding to the same parent counts positions
  // without v.
  index = std::min(index, d_->subviews.size());
  d_->subviews.insert(d_->subviews.begin() + index, v);
  v->d_->superview = this;
  v->d_->host->setParent(d_->host);
  v->apply_geometry();
  v->d_->apply_look();
  // Raising each subview widget in list order makes the widget stacking match the subviews list.
  restack();
}

void View::add_subview(std::shared_ptr<View> v) { attach(std::move(v), d_->subviews.size()); }
void View::insert_subview_at(std::shared_ptr<View> v, size_t index) { attach(std::move(v), index); }

void View::insert_subview_above(std::shared_ptr<View> v, const View* sibling) {
  // v is taken out of this view first so the sibling's index is found without it; a sibling that
  // is not found puts v on top.
  if (v && v->d_->superview == this) {
    auto& subs = d_->subviews;
    subs.erase(std::remove(subs.begin(), subs.end(), v), subs.end());
    v->d_->superview = nullptr;
  }
  auto& subs = d_->subviews;
  auto it = std::find_if(subs.begin(), subs.end(), [&](auto& s) { return s.get() == sibling; });
  attach(std::move(v), it == subs.end() ? subs.size() : size_t(it - subs.begin()) + 1);
}

void View::insert_subview_below(std::shared_ptr<View> v, const View* sibling) {
  if (v && v->d_->superview == this) {
    auto& subs = d_->subviews;
    subs.erase(std::remove(subs.begin(), subs.end(), v), subs.end());
    v->d_->superview = nullptr;
  }
  auto& subs = d_->subviews;
  auto it = std::find_if(subs.begin(), subs.end(), [&](auto& s) { return s.get() == sibling; });
  // A sibling that is not found puts v at the back.
  attach(std::move(v), it == subs.end() ? 0 : size_t(it - subs.begin()));
}

void View::bring_subview_to_front(const View* v) {
  auto& subs = d_->subviews;
  auto it = std::find_if(subs.begin(), subs.end(), [&](auto& s) { return s.get() == v; });
  if (it == subs.end()) return;
  auto keep = *it;
  subs.erase(it);
  subs.push_back(keep);
  restack();
}

void View::send_subview_to_back(const View* v) {
  auto& subs = d_->subviews;
  auto it = std::find_if(subs.begin(), subs.end(), [&](auto& s) { return s.get() == v; });
  if (it == subs.end()) return;
  auto keep = *it;
  subs.erase(it);
  subs.insert(subs.begin(), keep);
  restack();
}

void View::remove_from_superview() {
  View* sup = d_->superview;
  if (!sup) return;
  // keep holds this view alive while the parent drops its shared_ptr to it.
  auto keep = shared_from_this();
  // A gesture of this view in progress ends with it.
  for (auto& g : d_->recognisers) {
    if (g->state() == GestureState::Began || g->state() == GestureState::Changed) g->set_state(GestureState::Cancelled);
  }
  auto& subs = sup->d_->subviews;
  subs.erase(std::remove_if(subs.begin(), subs.end(), [&](auto& s) { return s.get() == this; }), subs.end());
  d_->superview = nullptr;
  d_->host->hide();
  // The unparented widget stays owned by this View and is deleted by its destructor.
  d_->host->setParent(nullptr);
}

void View::restack() {
  // The native content widget always stays below every subview widget.
  if (d_->content) d_->content->lower();
  for (auto& s : d_->subviews) s->d_->host->raise();
}

bool View::is_descendant_of(const View* ancestor) const {
  for (const View* v = this; v; v = v->d_->superview)
    if (v == ancestor) return true;
  return false;
}

Window* View::window() const {
  const View* v = this;
  while (v->d_->superview) v = v->d_->superview;
  // Gives the root of the tree only when the root is a Window, otherwise null.
  return dynamic_cast<Window*>(const_cast<View*>(v));
}

bool View::user_interaction_enabled() const { return d_->interaction; }
void View::set_user_interaction_enabled(bool e) {
  d_->interaction = e;
  d_->apply_look();
}

bool View::point_inside(Point p) const { return d_->bounds.contains(p); }

View* View::hit_test(Point p) {
  // A hidden, non-interactive or nearly transparent view hides its whole subtree from hits.
  if (d_->hidden || !d_->interaction || d_->alpha < 0.01) return nullptr;
  // Subviews lying outside this view's bounds cannot be hit there, even when this view does not
  // clip.
  if (!point_inside(p)) return nullptr;
  // Searches last-added first, so the frontmost subview under the point wins.
  for (auto it = d_->subviews.rbegin(); it != d_->subviews.rend(); ++it) {
    View* s = it->get();
    if (View* hit = s->hit_test(s->convert_point_from(p, this))) return hit;
  }
  return this;
}

namespace {
// From the superview's bounds coordinates into `v`'s.
Point into(const View* v, Point p) {
  // Maps the frame onto the bounds per axis. Example: frame (10,10,100,40) and bounds (0,0,50,20)
  // turn (60,30) into (25,10).
  Rect f = v->frame();
  Rect b = v->bounds();
  double sx = f.width() > 0 ? b.width() / f.width() : 1;
  double sy = f.height() > 0 ? b.height() / f.height() : 1;
  return Point{(p.x - f.x()) * sx + b.x(), (p.y - f.y()) * sy + b.y()};
}
// The inverse of into; an axis with empty bounds keeps scale 1.
Point out_of(const View* v, Point p) {
  Rect f = v->frame();
  Rect b = v->bounds();
  double sx = b.width() > 0 ? f.width() / b.width() : 1;
  double sy = b.height() > 0 ? f.height() / b.height() : 1;
  return Point{(p.x - b.x()) * sx + f.x(), (p.y - b.y()) * sy + f.y()};
}
}  // namespace

Point View::convert_point_to(Point p, const View* to) const {
  // Up to the window (or the top of the tree), then down into `to`.
  Point q = p;
  for (const View* v = this; v->d_->superview; v = v->d_->superview) q = out_of(v, q);
  // With a null target the point is left in the root's bounds coordinates.
  if (!to) return q;
  std::vector<const View*> chain;
  // The root is left out of the chain because q is already in the root's bounds coordinates.
  for (const View* v = to; v->d_->superview; v = v->d_->superview) chain.push_back(v);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) q = into(*it, q);
  return q;
}

Point View::convert_point_from(Point p, const View* from) const {
  if (from) return from->convert_point_to(p, this);
  std::vector<const View*> chain;
  for (const View* v = this; v->d_->superview; v = v->d_->superview) chain.push_back(v);
  Point q = p;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) q = into(*it, q);
  return q;
}

Rect View::convert_rect_to(const Rect& r, const View* to) const {
  // Only the origin and the far corner are converted, and the result is the rect they span.
  Point a = convert_point_to(r.origin, to);
  Point b = convert_point_to(Point{r.max_x(), r.max_y()}, to);
  return Rect(a.x, a.y, b.x - a.x, b.y - a.y);
}

void View::add_gesture_recognizer(std::shared_ptr<GestureRecognizer> g) {
  if (!g) return;
  // A recogniser attached to another view moves here, and adding one already on this view changes
  // nothing.
  if (g->view_ && g->view_ != this) g->view_->remove_gesture_recognizer(g.get());
  if (std::find(d_->recognisers.begin(), d_->recognisers.end(), g) != d_->recognisers.end()) return;
  g->view_ = this;
  d_->recognisers.push_back(std::move(g));
}

void View::remove_gesture_recognizer(const GestureRecognizer* g) {
  auto& rs = d_->recognisers;
  auto it = std::find_if(rs.begin(), rs.end(), [&](auto& r) { return r.get() == g; });
  if (it == rs.end()) return;
  auto keep = *it;
  rs.erase(it);
  // A gesture in progress is cancelled, then removed from touch dispatch and reset before it loses
  // its view.
  if (keep->state() == GestureState::Began || keep->state() == GestureState::Changed)
    keep->set_state(GestureState::Cancelled);
  TouchDispatch::forget(*keep);
  keep->reset();
  keep->view_ = nullptr;
}

const std::vector<std::shared_ptr<GestureRecognizer>>& View::gesture_recognizers() const { return d_->recognisers; }

void View::touches_began(const std::vector<Touch>& t) {
  // By default touches go on up the tree until a view that overrides these methods handles them.
  if (d_->superview) d_->superview->touches_began(t);
}
void View::touches_moved(const std::vector<Touch>& t) {
  if (d_->superview) d_->superview->touches_moved(t);
}
void View::touches_ended(const std::vector<Touch>& t) {
  if (d_->superview) d_->superview->touches_ended(t);
}
void View::touches_cancelled(const std::vector<Touch>& t) {
  if (d_->superview) d_->superview->touches_cancelled(t);
}

void View::set_needs_layout() {
  // Layout runs at once; laying_out stops a layout that changes this view's own bounds from
  // starting again inside itself.
  if (d_->laying_out) return;
  d_->laying_out = true;
  bounds_size_changed();
  layout_subviews();
  d_->laying_out = false;
}

void View::layout_if_needed() { set_needs_layout(); }

void View::size_to_fit() {
  // Keeps the origin and takes whatever size size_that_fits gives for a zero size.
  Size s = size_that_fits(Size{0, 0});
  Rect f = frame();
  set_frame(Rect(f.origin, s));
}

bool View::end_editing() {
  QWidget* focus = QApplication::focusWidget();
  if (!focus) return false;
  // Focus is cleared only when it lies in this view's widget or one of its children; the result
  // says whether it was.
  if (focus == d_->host || d_->host->isAncestorOf(focus)) {
    focus->clearFocus();
    return true;
  }
  return false;
}

void View::apply_geometry() {
  // Uses the animated frame while one is shown, in pixels relative to the superview's bounds
  // origin.
  Rect f = d_->shown_frame.value_or(frame());
  Point off{0, 0};
  if (d_->superview) off = d_->superview->d_->bounds.origin;
  // A parentless top-level view only sets its size, and the window system keeps its position.
  if (d_->top_level && !d_->superview) {
    QSize want(static_cast<int>(std::lround(f.width() * Screen::scale())), static_cast<int>(std::lround(f.height() * Screen::scale())));
    if (d_->host->size() != want) d_->host->resize(want);
  } else if (!d_->host->isWindow() || d_->superview) {
    const double s = Screen::scale();
    // Example: x 10.3 points under a bounds origin of 0 at scale 2 gives pixel 21.
    int x = static_cast<int>(std::lround((f.x() - off.x) * s));
    int y = static_cast<int>(std::lround((f.y() - off.y) * s));
    int w = static_cast<int>(std::lround(f.width() * s));
    int h = static_cast<int>(std::lround(f.height() * s));
    d_->host->setGeometry(x, y, std::max(0, w), std::max(0, h));
  }
  if (d_->content) d_->content->setGeometry(0, 0, d_->host->width(), d_->host->height());
  // The rounded mask depends on the widget size, so it is rebuilt after each placement.
  if (d_->clips && d_->corner_radius > 0) d_->apply_look();
}

void View::reposition_subviews() {
  for (auto& s : d_->subviews) s->apply_geometry();
}

// ---------------------------------------------------------------- Qt glue

namespace qt {

QWidget* widget(const View& v) { return v.impl().host; }

// Puts a native Qt widget under every subview and makes it fill the host; apply_geometry keeps it
// sized afterwards.
void set_content(View& v, QWidget* content) {
  auto& d = v.impl();
  d.content = content;
  content->setParent(d.host);
  content->setGeometry(0, 0, d.host->width(), d.host->height());
  content->lower();
  content->show();
}

QColor color(Color c) { return QColor::fromRgbF(c.r, c.g, c.b, c.a); }
Color color(const QColor& c) { return Color{c.redF(), c.greenF(), c.blueF(), c.alphaF()}; }

QRectF pixels(const Rect& r) {
  const double s = Screen::scale();
  return QRectF(r.x() * s, r.y() * s, r.width() * s, r.height() * s);
}

void end_text_editing_in(QWidget* top) {
  QWidget* focus = QApplication::focusWidget();
  // A null top accepts any window; otherwise the focus must be in the given window.
  if (!focus || (top && focus->window() != top)) return;
  // Only line and text editors lose focus, so other focused widgets keep it.
  if (qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus))
    focus->clearFocus();
}

void QtPainter::fill_rect(const Rect& r, Color c) { p_.fillRect(QRectF(r.x(), r.y(), r.width(), r.height()), color(c)); }

void QtPainter::stroke_rect(const Rect& r, Color c, double width) {
  p_.save();
  QPen pen(color(c));
  pen.setWidthF(width);
  p_.setPen(pen);
  p_.setBrush(Qt::NoBrush);
  p_.drawRect(QRectF(r.x(), r.y(), r.width(), r.height()));
  p_.restore();
}

void QtPainter::fill_ellipse(const Rect& r, Color c) {
  p_.save();
  p_.setPen(Qt::NoPen);
  p_.setBrush(color(c));
  p_.drawEllipse(QRectF(r.x(), r.y(), r.width(), r.height()));
  p_.restore();
}

void QtPainter::line(Point a, Point b, Color c, double width) {
  p_.save();
  QPen pen(color(c));
  pen.setWidthF(width);
  p_.setPen(pen);
  p_.drawLine(QPointF(a.x, a.y), QPointF(b.x, b.y));
  p_.restore();
}

void QtPainter::text(const Rect& r, const std::string& s, const Font& f, Color c, TextAlignment align) {
  p_.save();
  QFont qf = font(f);
  // The painter is in points here; the font is set in points too.
  qf.setPixelSize(std::max(1, static_cast<int>(std::lround(f.size))));
  p_.setFont(qf);
  p_.setPen(color(c));
  int flags = Qt::AlignVCenter | Qt::TextWordWrap;
  flags |= align == TextAlignment::Center ? Qt::AlignHCenter : align == TextAlignment::Right ? Qt::AlignRight : Qt::AlignLeft;
  p_.drawText(QRectF(r.x(), r.y(), r.width(), r.height()), flags, QString::fromStdString(s));
  p_.restore();
}

void QtPainter::image(const Rect& r, const Image& img) {
  if (img.empty()) return;
  // The image is drawn scaled to fill r.
  p_.drawImage(QRectF(r.x(), r.y(), r.width(), r.height()), qt::image(img));
}

}  // namespace qt
}  // namespace pelora::ui
