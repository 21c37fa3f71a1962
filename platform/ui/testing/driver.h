// Drives pages from a test as a user would: finds views by tag, kind or
// text, taps, long-presses, pans and pinches with real Qt mouse events (two
// fingers through the touch dispatch), types into fields, reads the texts
// on screen and moves the clock that gestures and animations run on.
//
// The driver installs a manual clock for its lifetime; time moves only
// through advance().
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "platform/ui/view/image.h"
#include "platform/ui/view/view.h"
#include "platform/ui/view/window.h"

namespace pelora::ui {

class TextField;

class Driver {
 public:
  // Manual: the driver's clock is the process clock while it lives. Process:
  // the process keeps its clock (real or scaled time, for pages whose
  // libraries' own threads sleep on it) and advance() runs the main loop
  // for that long.
  enum class ClockMode { Manual, Process };
  // Creates the headless application when none exists.
  explicit Driver(ClockMode mode = ClockMode::Manual);
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  pelora::ManualClock& clock() { return clock_; }
  // Moves the clock in small steps, running the timers and Qt events of each.
  void advance(int64_t ms);
  // Runs what is due now.
  void settle();

  // Finding, in the key window and the windows above it (topmost first).
  View* find_tag(int tag) const;
  // The first visible view whose text is `text` (exactly).
  View* find_text(const std::string& text) const;
  template <class T>
  T* find() const {
    for (View* v : visible_views())
      if (auto* t = dynamic_cast<T*>(v)) return t;
    return nullptr;
  }
  template <class T>
  std::vector<T*> find_all() const {
    std::vector<T*> out;
    for (View* v : visible_views())
      if (auto* t = dynamic_cast<T*>(v)) out.push_back(t);
    return out;
  }
  // Every visible view of the visible windows, topmost window first, each
  // tree depth first.
  std::vector<View*> visible_views() const;
  // The texts of the visible views, in the order above (empty ones skipped).
  std::vector<std::string> texts() const;
  bool shows_text(const std::string& text) const;

  // Touches (window points). A tap is a press and release at one place; the
  // clock does not move (a single tap waiting for a double tap needs advance()).
  void tap(const View* v);
  void tap_at(Point p);
  void double_tap(const View* v);
  void long_press(const View* v, double seconds = 0.6);
  void press(Point p);
  void move_to(Point p);
  void release();
  // A drag from `from` to `to` in `steps` moves, `ms_per_step` apart.
  void pan(Point from, Point to, int steps = 8, int64_t ms_per_step = 16);
  // Two fingers around the view's centre spreading (scale > 1) or closing.
  void pinch(const View* v, double scale, int steps = 6);
  // Mouse wheel over a point (vertical notches; horizontal with `horizontal`).
  void wheel(Point p, int notches, bool horizontal = false, bool ctrl = false);

  // Taps the topmost visible view showing `text` (an alert's or a sheet's
  // button); false when none shows it.
  bool answer(const std::string& text);

  // Typing reaches the focused field through Qt's key events.
  void type(const std::string& text);
  void type_into(TextField& f, const std::string& text);
  void key_return();
  // A letter key, with Ctrl held when asked, to the focused widget or the key window.
  void key(char letter, bool ctrl = false);
  // A movement key, likewise.
  enum class Key { Up, Down, Home, End };
  void key(Key k, bool ctrl = false);
  void backspace();

  Point center_of(const View* v) const;
  Image render(const View* v) const;

 private:
  void send(int qt_event_type, Point p);
  pelora::ManualClock clock_;
  std::optional<pelora::ScopedClock> scoped_;
  struct Grab;
  std::unique_ptr<Grab> grab_;
};

}  // namespace pelora::ui
