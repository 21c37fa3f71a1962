/*
 * Presses, moves and releases reach the grabbed Qt widget as mouse events, pinches go through
 * TouchDispatch as two fingers, and key events go to the focused widget. A press records the
 * window's top widget and the widget under the point in Grab; send() then delivers every later
 * move and the release to that same widget until the release clears it. Nearly every action ends
 * with settle(), so its effects are on screen before the test looks. Lookups walk the visible
 * windows topmost first, each view tree depth first, skipping hidden and transparent subtrees.
 */
#include "platform/ui/testing/driver.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QWheelEvent>
#include <algorithm>
#include <cctype>
#include <cmath>

#include "platform/runtime/loop/run_loop.h"
#include "platform/ui/controls/text_field.h"
#include "platform/ui/view/application.h"
#include "platform/ui/view/gesture.h"
#include "platform/ui/view/qt_view.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/timers.h"

namespace pelora::ui {

// Both widgets are held as QPointer, so one deleted mid-gesture reads as null and send() drops the
// event instead of touching it; last is the point release() reuses.
struct Driver::Grab {
  QPointer<QWidget> target;
  QPointer<QWidget> top;
  Point last;
};

Driver::Driver(ClockMode mode) : grab_(std::make_unique<Grab>()) {
  // In Process mode scoped_ stays empty, and advance() tests exactly that to choose running the
  // real loop instead of stepping clock_.
  if (mode == ClockMode::Manual) scoped_.emplace(clock_);
  Application::ensure_headless();
}

Driver::~Driver() {
  // The body runs before scoped_ is destroyed, so touches and animations are wound up while the
  // manual clock is still installed.
  TouchDispatch::cancel_all();
  View::finish_all_animations();
}

void Driver::settle() {
  // Three passes, so events and timers posted while an earlier pass ran get their turn too;
  // process_events also runs Timers::run_due().
  for (int i = 0; i < 3; ++i) Application::process_events();
}

void Driver::advance(int64_t ms) {
  if (!scoped_) {
    platform::run_loop_for(static_cast<double>(ms) / 1000.0);
    settle();
    return;
  }
  // Small steps, so animations are seen in motion and Qt events run between timers.
  while (ms > 0) {
    // advance(40) takes steps of 16, 16 and 8 ms, with a settle after each and one more at the
    // end.
    int64_t step = std::min<int64_t>(ms, 16);
    platform::advance_main_loop(clock_, step / 1000.0);
    ms -= step;
    settle();
  }
  settle();
}

namespace {
std::vector<Window*> shown_windows() {
  std::vector<Window*> out;
  for (Window* w : Window::windows())
    if (qt::widget(*w)->isVisible()) out.push_back(w);
  std::reverse(out.begin(), out.end());  // topmost first
  return out;
}
void collect(View* v, std::vector<View*>& out) {
  // A hidden or nearly transparent view (alpha below 0.01) is dropped with its whole subtree, so
  // find_tag and find_text never return it.
  if (v->hidden() || v->alpha() < 0.01) return;
  out.push_back(v);
  for (auto& s : v->subviews()) collect(s.get(), out);
}
Window* window_at(Point p) {
  for (Window* w : shown_windows())
    if (w->hit_test(p)) return w;
  // When no shown window is hit, the key window is used; it may be null, and press() and wheel()
  // then do nothing.
  return Window::key_window();
}
}  // namespace

std::vector<View*> Driver::visible_views() const {
  std::vector<View*> out;
  for (Window* w : shown_windows()) collect(w, out);
  return out;
}

// The first match in visible_views order wins, so a tag in an upper window hides the same tag
// below, and a parent comes before its children.
View* Driver::find_tag(int tag) const {
  for (View* v : visible_views())
    if (v->tag() == tag) return v;
  return nullptr;
}

View* Driver::find_text(const std::string& text) const {
  for (View* v : visible_views())
    if (v->text_content() == text) return v;
  return nullptr;
}

std::vector<std::string> Driver::texts() const {
  std::vector<std::string> out;
  for (View* v : visible_views()) {
    std::string t = v->text_content();
    if (!t.empty()) out.push_back(t);
  }
  return out;
}

// A substring match over every visible text, unlike find_text's exact match.
bool Driver::shows_text(const std::string& text) const {
  for (auto& t : texts())
    if (t.find(text) != std::string::npos) return true;
  return false;
}

Point Driver::center_of(const View* v) const {
  Rect b = v->bounds();
  // Converting to nullptr gives window points, the coordinates press() and tap_at() expect.
  return v->convert_point_to(Point{b.mid_x(), b.mid_y()}, nullptr);
}

void Driver::press(Point p) {
  Window* w = window_at(p);
  if (!w) return;
  QWidget* top = qt::widget(*w);
  // Activating the window first makes it the active window before the press arrives.
  if (QApplication::activeWindow() != top->window()) {
    top->window()->activateWindow();
    QApplication::setActiveWindow(top->window());
  }
  // Points become device pixels: at scale 2, the point (10, 20) is pixel (20, 40).
  QPointF px(p.x * Screen::scale(), p.y * Screen::scale());
  QWidget* target = top->childAt(px.toPoint());
  // With no child under the pixel, the top widget itself takes the gesture.
  if (!target) target = top;
  grab_->top = top;
  grab_->target = target;
  send(QEvent::MouseButtonPress, p);
}

void Driver::send(int type, Point p) {
  if (!grab_->target || !grab_->top) return;
  grab_->last = p;
  QPointF px(p.x * Screen::scale(), p.y * Screen::scale());
  // The pressed widget may have left the window meanwhile (a cell taken out
  // by a reload while the finger is down): mapped through the screen, it
  // still gets the rest of the gesture, as a real pointer grab would give it.
  QPointF local = grab_->top->isAncestorOf(grab_->target) || grab_->target == grab_->top
                      ? grab_->target->mapFrom(grab_->top, px)
                      : grab_->target->mapFromGlobal(grab_->top->mapToGlobal(px));
  auto t = static_cast<QEvent::Type>(type);
  // Press and release name the left button as the one changing; a move names none, while the held
  // state is left until the release reports none.
  Qt::MouseButton button = t == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  Qt::MouseButtons held = t == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent ev(t, local, grab_->top->mapToGlobal(px), button, held, Qt::NoModifier);
  QApplication::sendEvent(grab_->target, &ev);
  // Clearing the target ends the grab: later moves or a second release are dropped until the next
  // press.
  if (t == QEvent::MouseButtonRelease) grab_->target = nullptr;
  settle();
}

void Driver::move_to(Point p) { send(QEvent::MouseMove, p); }
void Driver::release() { send(QEvent::MouseButtonRelease, grab_->last); }

void Driver::tap_at(Point p) {
  press(p);
  send(QEvent::MouseButtonRelease, p);
}

void Driver::tap(const View* v) { tap_at(center_of(v)); }

bool Driver::answer(const std::string& text) {
  View* v = find_text(text);
  if (!v) return false;
  tap(v);
  return true;
}

void Driver::double_tap(const View* v) {
  tap(v);
  // The clock moves 100 ms between the two taps, so recognisers see them that far apart.
  advance(100);
  tap(v);
}

void Driver::long_press(const View* v, double seconds) {
  Point c = center_of(v);
  press(c);
  // The press is held while the clock runs: the default 0.6 s is 600 ms in 16 ms steps.
  advance(static_cast<int64_t>(seconds * 1000));
  send(QEvent::MouseButtonRelease, c);
}

void Driver::pan(Point from, Point to, int steps, int64_t ms_per_step) {
  press(from);
  for (int i = 1; i <= steps; ++i) {
    advance(ms_per_step);
    // Points are interpolated linearly: from (0, 0) to (80, 0) in 8 steps the moves land at x =
    // 10, 20 … 80, the last exactly on `to`.
    move_to(Point{from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps});
  }
  send(QEvent::MouseButtonRelease, to);
}

void Driver::pinch(const View* v, double scale, int steps) {
  Point c = center_of(v);
  Window* w = v->window();
  if (!w) return;
  const double d0 = 40;
  // The view's own centre in its own coordinates picks the hit view that finger 1 targets; finger
  // 2 is given no view.
  View* hit = const_cast<View*>(v)->hit_test(Point{v->bounds().mid_x(), v->bounds().mid_y()});
  TouchDispatch::down(*w, 1, Point{c.x - d0, c.y}, hit ? hit : const_cast<View*>(v));
  TouchDispatch::down(*w, 2, Point{c.x + d0, c.y});
  double d = d0;
  // The fingers move one after the other; small steps keep the centre still
  // enough that no pan starts.
  steps = std::max(steps, static_cast<int>(std::ceil(std::abs(scale - 1) * d0 / 6)));
  for (int i = 1; i <= steps; ++i) {
    advance(16);
    // The half-distance grows linearly from 40 to 40 × scale: with scale 0.5 the fingers end 40
    // points apart.
    d = d0 * (1 + (scale - 1) * i / steps);
    TouchDispatch::move(1, Point{c.x - d, c.y});
    TouchDispatch::move(2, Point{c.x + d, c.y});
  }
  TouchDispatch::up(1, Point{c.x - d, c.y});
  TouchDispatch::up(2, Point{c.x + d, c.y});
  settle();
}

void Driver::wheel(Point p, int notches, bool horizontal, bool ctrl) {
  Window* w = window_at(p);
  if (!w) return;
  QWidget* top = qt::widget(*w);
  QPointF px(p.x * Screen::scale(), p.y * Screen::scale());
  QWidget* target = top->childAt(px.toPoint());
  if (!target) target = top;
  // 120 is Qt's angle delta for one wheel notch.
  QPoint delta = horizontal ? QPoint(notches * 120, 0) : QPoint(0, notches * 120);
  QWheelEvent ev(target->mapFrom(top, px), top->mapToGlobal(px), QPoint(), delta, Qt::NoButton,
                 ctrl ? Qt::ControlModifier : Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(target, &ev);
  settle();
}

void Driver::type(const std::string& text) {
  QWidget* focus = QApplication::focusWidget();
  if (!focus) return;
  // Decoding to UCS-4 sends a character outside the BMP as one key event instead of two surrogate
  // halves; the key code is 0 and the text carries the character.
  for (uint ch : QString::fromStdString(text).toUcs4()) {
    QString s = QString::fromUcs4(reinterpret_cast<const char32_t*>(&ch), 1);
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, s);
    QApplication::sendEvent(focus, &press);
    QKeyEvent rel(QEvent::KeyRelease, 0, Qt::NoModifier, s);
    QApplication::sendEvent(focus, &rel);
  }
  settle();
}

void Driver::type_into(TextField& f, const std::string& text) {
  tap(&f);
  // Called after the tap, so the field has focus even if the tap did not give it.
  f.become_first_responder();
  type(text);
}

void Driver::key_return() {
  if (QWidget* focus = QApplication::focusWidget()) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(focus, &press);
  }
  settle();
}

void Driver::key(char letter, bool ctrl) {
  QWidget* target = QApplication::focusWidget();
  if (!target && Window::key_window()) target = qt::widget(*Window::key_window());
  if (!target) return;
  char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  // Letters map onto Qt's consecutive Key_A…Key_Z codes: 'c' becomes Key_A + 2, Key_C; with Ctrl
  // the event carries no text.
  QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (upper - 'A'), ctrl ? Qt::ControlModifier : Qt::NoModifier,
                  ctrl ? QString() : QString(QChar(letter)));
  QApplication::sendEvent(target, &press);
  settle();
}

void Driver::key(Key k, bool ctrl) {
  QWidget* target = QApplication::focusWidget();
  if (!target && Window::key_window()) target = qt::widget(*Window::key_window());
  if (!target) return;
  // Key_Up is only the starting value; the switch below sets the code for each Key.
  int code = Qt::Key_Up;
  switch (k) {
    case Key::Up: code = Qt::Key_Up; break;
    case Key::Down: code = Qt::Key_Down; break;
    case Key::Home: code = Qt::Key_Home; break;
    case Key::End: code = Qt::Key_End; break;
  }
  QKeyEvent press(QEvent::KeyPress, code, ctrl ? Qt::ControlModifier : Qt::NoModifier);
  QApplication::sendEvent(target, &press);
  QKeyEvent rel(QEvent::KeyRelease, code, ctrl ? Qt::ControlModifier : Qt::NoModifier);
  QApplication::sendEvent(target, &rel);
  settle();
}

void Driver::backspace() {
  if (QWidget* focus = QApplication::focusWidget()) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QApplication::sendEvent(focus, &press);
  }
  settle();
}

Image Driver::render(const View* v) const {
  QPixmap pm = qt::widget(*v)->grab();
  // grab() gives device pixels; the image is wrapped with the screen scale so its pixels line up
  // with Screen::to_pixels coordinates.
  return qt::image(pm.toImage().convertToFormat(QImage::Format_RGB32), Screen::scale(), "render");
}

}  // namespace pelora::ui
