/*
 * Wraps one-shot main-loop timers from perform_after and keeps each one in a map keyed by a rising
 * id, together with its deadline on pelora::clock(). The map is what lets a timer be cancelled and
 * counted, and lets the earliest deadline be found. A timer removes its own entry before its
 * callback runs, and run_due just drains the main queue.
 */
#include "platform/ui/view/timers.h"

#include <map>
#include <memory>
#include <utility>

#include "common/clock.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/runtime/loop/timer.h"

namespace pelora::ui {
namespace {

// The view layer's timers are one-shot timers of the main loop; this map
// only lets them be cancelled by number and counted.
struct State {
  std::map<Timers::Id, std::pair<int64_t, std::shared_ptr<platform::Timer>>> live;
  Timers::Id next_id = 1;
};

State& state() {
  static State s;
  return s;
}

}  // namespace

Timers::Id Timers::after(int64_t ms, std::function<void()> fn) {
  auto& s = state();
  Id id = s.next_id++;
  if (ms < 0) ms = 0;
  // Because the entry is erased before fn runs, a later cancel of this id does nothing, and a
  // timer the callback adds is counted on its own.
  auto t = platform::perform_after(ms / 1000.0, [id, fn = std::move(fn)] {
    state().live.erase(id);
    if (fn) fn();
  });
  s.live[id] = {pelora::clock().now_ms() + ms, std::move(t)};
  return id;
}

void Timers::cancel(Id id) {
  auto& live = state().live;
  auto it = live.find(id);
  if (it == live.end()) return;
  auto t = std::move(it->second.second);
  live.erase(it);
  if (t) t->invalidate();
}

int Timers::run_due() { return static_cast<int>(platform::drain_main_queue()); }

int64_t Timers::next_due_ms() {
  int64_t best = -1;
  for (auto& [id, e] : state().live)
    if (best < 0 || e.first < best) best = e.first;
  return best;
}

bool Timers::pending() { return !state().live.empty(); }

}  // namespace pelora::ui
