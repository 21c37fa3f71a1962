// Touches and the base of gesture recognisers.
//
// A touch sequence starts when the first finger goes down: the deepest
// interactive view under it is the touch's view, and the recognisers of that
// view and of every superview up to the window (deepest first) see the
// sequence. When one recogniser recognises, the others still undecided fail
// unless both agree to run together; a recogniser that requires another to
// fail waits for that one's decision. A control (button, field, switch, ...)
// keeps its own taps: recognisers above it never see them.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/view/geometry.h"

namespace pelora::ui {

class View;
class Window;

enum class TouchPhase { Began, Moved, Stationary, Ended, Cancelled };

struct Touch {
  int id = 0;
  Point window_point;           // where the finger is, in window coordinates
  Point previous_window_point;  // where it was at the previous event
  TouchPhase phase = TouchPhase::Began;
  View* view = nullptr;  // the view the sequence started on
  int tap_count = 1;
  Point location_in(const View* v) const;
};

enum class GestureState { Possible, Began, Changed, Ended, Cancelled, Failed };
const char* to_string(GestureState s);

class GestureRecognizer : public std::enable_shared_from_this<GestureRecognizer> {
 public:
  using Action = std::function<void(GestureRecognizer&)>;
  GestureRecognizer();
  virtual ~GestureRecognizer();

  void add_target(Action a);
  GestureState state() const { return state_; }
  View* view() const { return view_; }
  bool enabled() const { return enabled_; }
  void set_enabled(bool e);
  // This recogniser recognises only once `other` has failed.
  void require_to_fail(std::shared_ptr<GestureRecognizer> other);

  // Delegate decisions; unset ones answer yes (simultaneous: no).
  std::function<bool(GestureRecognizer&, View* touched)> should_receive_touch;
  std::function<bool(GestureRecognizer&)> should_begin;
  std::function<bool(GestureRecognizer&, GestureRecognizer& other)> should_recognize_simultaneously;
  // Raw touches of the view are cancelled once this recognises.
  bool cancels_touches_in_view = true;

  // Centroid of the current touches (or of the last ones after they lifted).
  Point location_in(const View* v) const;
  int number_of_touches() const { return static_cast<int>(touches_.size()); }
  Point location_of_touch(int index, const View* v) const;

  // Kind name for logs and the test driver.
  virtual const char* kind() const = 0;

 protected:
  virtual void on_touches_began(const std::vector<Touch>& t) {}
  virtual void on_touches_moved(const std::vector<Touch>& t) {}
  virtual void on_touches_ended(const std::vector<Touch>& t) {}
  virtual void on_touches_cancelled(const std::vector<Touch>& t);
  // Back to Possible; subclasses clear their own state (and call this).
  virtual void on_reset() {}
  // Moves the state machine; actions run on Began, Changed, Ended and Cancelled.
  void set_state(GestureState s);
  const std::vector<Touch>& touches() const { return touches_; }

 private:
  friend class TouchDispatch;
  friend class View;
  void resolve_pending();
  void fail_dependents_or_release(bool recognised);
  void reset();
  void deliver(TouchPhase phase, const std::vector<Touch>& t);

  GestureState state_ = GestureState::Possible;
  bool enabled_ = true;
  bool pending_ = false;  // recognised but waiting for a required failure
  GestureState pending_state_ = GestureState::Possible;
  View* view_ = nullptr;
  std::vector<Action> actions_;
  std::vector<std::weak_ptr<GestureRecognizer>> required_to_fail_;
  std::vector<std::weak_ptr<GestureRecognizer>> dependents_;
  std::vector<Touch> touches_;
  Point last_centroid_;
  bool in_sequence_ = false;
};

// Feeds touch sequences to views and recognisers. Mouse events of a window
// come here as one finger; the test driver and the window's pinch keys add a
// second finger.
class TouchDispatch {
 public:
  // `hit` is the view the platform found under the finger; nullptr asks the
  // window's hit test.
  static void down(Window& w, int id, Point window_point, View* hit = nullptr);
  static void move(int id, Point window_point);
  static void up(int id, Point window_point);
  static void cancel_all();
  static bool active();
  // A recogniser changed state outside a touch event (timers).
  static void recognised(GestureRecognizer& g);
  static void forget(GestureRecognizer& g);
};

}  // namespace pelora::ui
