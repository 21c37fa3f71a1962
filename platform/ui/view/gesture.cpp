/*
 * Runs one global touch sequence at a time: down, on the first finger, picks the hit view and
 * collects the enabled recognisers that accept the touch, from that view up through its
 * superviews; move, up and cancel_all feed the view's raw touch handlers and each live recogniser.
 * set_state drives a recogniser's state machine: a recognition fails undecided rivals through
 * TouchDispatch::recognised, waits as pending on recognisers it requires to fail, and fails or
 * releases its dependents. When the last finger lifts or the touches are cancelled, the sequence
 * is cleared and each recogniser is forgotten, which resets the finished ones.
 */
#include "platform/ui/view/gesture.h"

#include <algorithm>
#include <map>

#include "platform/ui/view/view.h"
#include "platform/ui/view/window.h"

namespace pelora::ui {

const char* to_string(GestureState s) {
  switch (s) {
    case GestureState::Possible: return "possible";
    case GestureState::Began: return "began";
    case GestureState::Changed: return "changed";
    case GestureState::Ended: return "ended";
    case GestureState::Cancelled: return "cancelled";
    case GestureState::Failed: return "failed";
  }
  return "?";
}

Point Touch::location_in(const View* v) const {
  // A null view gives the window point as it is.
  return v ? v->convert_point_from(window_point, nullptr) : window_point;
}

namespace {

// Touches keyed by id, the view hit by the first finger, the recognisers collected for it, and
// whether that view's raw touches were already cancelled.
struct Sequence {
  std::map<int, Touch> touches;
  std::shared_ptr<View> view;  // kept alive for the sequence
  // Weak, so a recogniser destroyed during the sequence is skipped rather than kept alive.
  std::vector<std::weak_ptr<GestureRecognizer>> recognisers;
  bool raw_cancelled = false;
};

Sequence& seq() {
  static Sequence s;
  return s;
}

std::vector<std::shared_ptr<GestureRecognizer>> live_recognisers() {
  std::vector<std::shared_ptr<GestureRecognizer>> out;
  for (auto& w : seq().recognisers)
    if (auto g = w.lock()) out.push_back(g);
  return out;
}

std::vector<Touch> all_touches() {
  std::vector<Touch> out;
  for (auto& [id, t] : seq().touches) out.push_back(t);
  return out;
}

bool finished(GestureState s) {
  return s == GestureState::Ended || s == GestureState::Cancelled || s == GestureState::Failed;
}

void end_sequence() {
  auto gs = live_recognisers();
  // The recognisers are captured first because clearing the sequence drops the list.
  seq() = Sequence{};
  for (auto& g : gs) {
    // A recogniser still undecided keeps its state (a tap waiting for a
    // second tap, a tap waiting for a double tap to fail).
    TouchDispatch::forget(*g);
  }
}

}  // namespace

GestureRecognizer::GestureRecognizer() = default;
GestureRecognizer::~GestureRecognizer() = default;

void GestureRecognizer::add_target(Action a) { actions_.push_back(std::move(a)); }

void GestureRecognizer::set_enabled(bool e) {
  if (enabled_ == e) return;
  enabled_ = e;
  if (!e) {
    // A running gesture reports Cancelled to its actions before reset returns it to Possible.
    if (state_ == GestureState::Began || state_ == GestureState::Changed) set_state(GestureState::Cancelled);
    reset();
  }
}

// other records this one as a dependent, so other's recognition fails this one and other's failure
// releases it; null is ignored.
void GestureRecognizer::require_to_fail(std::shared_ptr<GestureRecognizer> other) {
  if (!other) return;
  required_to_fail_.push_back(other);
  other->dependents_.push_back(weak_from_this());
}

Point GestureRecognizer::location_in(const View* v) const {
  // The mean of the touches' window points, e.g. (0,0) and (10,20) give (5,10); with no touch
  // down, the centroid stored at the last delivery.
  Point c = last_centroid_;
  if (!touches_.empty()) {
    c = Point{};
    for (auto& t : touches_) {
      c.x += t.window_point.x;
      c.y += t.window_point.y;
    }
    c.x /= touches_.size();
    c.y /= touches_.size();
  }
  return v ? v->convert_point_from(c, nullptr) : c;
}

Point GestureRecognizer::location_of_touch(int index, const View* v) const {
  // An out-of-range index falls back to the centroid.
  if (index < 0 || index >= number_of_touches()) return location_in(v);
  return touches_[index].location_in(v);
}

void GestureRecognizer::on_touches_cancelled(const std::vector<Touch>&) {
  if (state_ == GestureState::Began || state_ == GestureState::Changed) set_state(GestureState::Cancelled);
  else if (state_ == GestureState::Possible) set_state(GestureState::Failed);
}

void GestureRecognizer::deliver(TouchPhase phase, const std::vector<Touch>& t) {
  // Pending and finished recognisers ignore touches until they are reset.
  if (!enabled_ || pending_ || finished(state_)) return;
  if (phase == TouchPhase::Began) {
    for (auto& x : t) touches_.push_back(x);
  } else {
    for (auto& x : t)
      for (auto& mine : touches_)
        if (mine.id == x.id) mine = x;
  }
  // Stored before the hook so location_in still answers once the touches are removed below.
  last_centroid_ = location_in(nullptr);
  // Keeps this object alive while hooks and actions run, even if they drop its last owner.
  auto self = shared_from_this();
  switch (phase) {
    case TouchPhase::Began: on_touches_began(t); break;
    case TouchPhase::Moved:
    case TouchPhase::Stationary: on_touches_moved(t); break;
    case TouchPhase::Ended: on_touches_ended(t); break;
    case TouchPhase::Cancelled: on_touches_cancelled(t); break;
  }
  // Lifted touches leave the list only after the hook has seen them.
  if (phase == TouchPhase::Ended || phase == TouchPhase::Cancelled) {
    for (auto& x : t)
      touches_.erase(std::remove_if(touches_.begin(), touches_.end(), [&](const Touch& m) { return m.id == x.id; }),
                     touches_.end());
  }
}

void GestureRecognizer::set_state(GestureState s) {
  auto self = shared_from_this();
  // Only leaving Possible for Began or Ended counts as recognising, and only that must pass
  // should_begin and the required failures.
  const bool recognising = state_ == GestureState::Possible && (s == GestureState::Began || s == GestureState::Ended);
  if (recognising) {
    if (should_begin && !should_begin(*this)) {
      set_state(GestureState::Failed);
      return;
    }
    // The first required recogniser that is alive and not failed decides: if still Possible it
    // parks this one as pending with the wanted state; otherwise it has recognised, so this one
    // fails. Dead ones count as failed.
    for (auto& w : required_to_fail_) {
      auto other = w.lock();
      if (!other || other->state_ == GestureState::Failed) continue;
      if (other->state_ == GestureState::Possible) {
        pending_ = true;
        pending_state_ = s;
        return;
      }
      set_state(GestureState::Failed);  // the other one recognised
      return;
    }
    pending_ = false;
    state_ = s;
    // Rivals lose and raw touches may be cancelled before this one's actions run.
    TouchDispatch::recognised(*this);
    fail_dependents_or_release(true);
  } else if (s == GestureState::Failed) {
    // Failing twice is a no-op, so dependents are released only once.
    if (state_ == GestureState::Failed) return;
    pending_ = false;
    state_ = s;
    fail_dependents_or_release(false);
  } else {
    state_ = s;
  }
  // Actions run over a copy, so an action may add targets.
  if (s != GestureState::Failed && s != GestureState::Possible)
    for (auto& a : std::vector<Action>(actions_)) a(*this);
  // Inside a sequence, the reset waits for forget at the sequence's end.
  if (finished(state_) && !in_sequence_) reset();
}

void GestureRecognizer::fail_dependents_or_release(bool recognised) {
  for (auto& w : dependents_) {
    auto d = w.lock();
    if (!d) continue;
    if (recognised) {
      if (d->state_ == GestureState::Possible) d->set_state(GestureState::Failed);
    } else if (d->pending_ && d->state_ == GestureState::Possible) {
      d->pending_ = false;
      // The released dependent re-enters set_state from Possible, so its other required failures
      // are checked again.
      d->set_state(d->pending_state_);
    }
  }
}

void GestureRecognizer::reset() {
  state_ = GestureState::Possible;
  pending_ = false;
  touches_.clear();
  on_reset();
}

void TouchDispatch::down(Window& w, int id, Point p, View* hit) {
  auto& s = seq();
  // Only the first finger picks the view and recognisers; later fingers join this sequence.
  if (s.touches.empty()) {
    if (!hit) hit = w.hit_test(p);
    s = Sequence{};
    s.view = hit ? hit->shared_from_this() : nullptr;
    // Walks from the deepest view up, so its recognisers come first.
    for (View* v = hit; v; v = v->superview()) {
      for (auto& g : v->gesture_recognizers()) {
        if (!g->enabled()) continue;
        if (g->should_receive_touch && !g->should_receive_touch(*g, hit)) continue;
        // A recogniser left finished earlier is reset so it can take part.
        if (finished(g->state()) ) g->reset();
        // Makes set_state defer resets until the sequence ends.
        g->in_sequence_ = true;
        s.recognisers.push_back(g);
      }
    }
  }
  Touch t;
  t.id = id;
  t.window_point = t.previous_window_point = p;
  t.phase = TouchPhase::Began;
  t.view = s.view.get();
  s.touches[id] = t;
  if (s.view && !s.raw_cancelled) s.view->touches_began({t});
  for (auto& g : live_recognisers()) g->deliver(TouchPhase::Began, {t});
}

void TouchDispatch::move(int id, Point p) {
  auto& s = seq();
  auto it = s.touches.find(id);
  if (it == s.touches.end()) return;
  // A move to the same point is dropped.
  if (it->second.window_point == p) return;
  it->second.previous_window_point = it->second.window_point;
  it->second.window_point = p;
  it->second.phase = TouchPhase::Moved;
  Touch t = it->second;
  auto view = s.view;
  if (view && !s.raw_cancelled) view->touches_moved({t});
  for (auto& g : live_recognisers()) g->deliver(TouchPhase::Moved, {t});
}

void TouchDispatch::up(int id, Point p) {
  auto& s = seq();
  auto it = s.touches.find(id);
  if (it == s.touches.end()) return;
  it->second.previous_window_point = it->second.window_point;
  it->second.window_point = p;
  it->second.phase = TouchPhase::Ended;
  Touch t = it->second;
  auto view = s.view;
  // Captured before delivery since actions may change the sequence; the erase below looks the
  // sequence up again for the same reason.
  auto gs = live_recognisers();
  if (view && !s.raw_cancelled) view->touches_ended({t});
  for (auto& g : gs) g->deliver(TouchPhase::Ended, {t});
  seq().touches.erase(id);
  if (seq().touches.empty()) end_sequence();
}

void TouchDispatch::cancel_all() {
  auto& s = seq();
  auto ts = all_touches();
  for (auto& t : ts) t.phase = TouchPhase::Cancelled;
  auto view = s.view;
  auto gs = live_recognisers();
  if (view && !s.raw_cancelled && !ts.empty()) view->touches_cancelled(ts);
  for (auto& g : gs) g->deliver(TouchPhase::Cancelled, ts);
  end_sequence();
}

bool TouchDispatch::active() { return !seq().touches.empty(); }

void TouchDispatch::recognised(GestureRecognizer& g) {
  auto& s = seq();
  std::vector<std::shared_ptr<GestureRecognizer>> losers;
  for (auto& other : live_recognisers()) {
    // Only rivals still Possible can lose.
    if (other.get() == &g || other->state() != GestureState::Possible) continue;
    bool together = (g.should_recognize_simultaneously && g.should_recognize_simultaneously(g, *other)) ||
                    (other->should_recognize_simultaneously && other->should_recognize_simultaneously(*other, g));
    if (!together) losers.push_back(other);
  }
  // Every loser is marked Failed before any is released, so a dependent released by one already
  // sees the others as failed.
  for (auto& l : losers) {
    l->pending_ = false;
    l->state_ = GestureState::Failed;
  }
  for (auto& l : losers) l->fail_dependents_or_release(false);
  // Raw touches are cancelled at most once per sequence, when this recogniser asks and fingers are
  // still down.
  if (g.cancels_touches_in_view && s.view && !s.raw_cancelled && !s.touches.empty()) {
    s.raw_cancelled = true;
    auto ts = all_touches();
    for (auto& t : ts) t.phase = TouchPhase::Cancelled;
    s.view->touches_cancelled(ts);
  }
}

void TouchDispatch::forget(GestureRecognizer& g) {
  auto& rs = seq().recognisers;
  rs.erase(std::remove_if(rs.begin(), rs.end(),
                          [&](const std::weak_ptr<GestureRecognizer>& w) {
                            auto p = w.lock();
                            return !p || p.get() == &g;
                          }),
           rs.end());
  g.in_sequence_ = false;
  if (finished(g.state_)) g.reset();
}

}  // namespace pelora::ui
