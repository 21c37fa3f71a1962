#include "platform/ui/view/timers.h"

#include <QCoreApplication>
#include <QTimer>
#include <map>
#include <utility>

#include "common/clock.h"

namespace pelora::ui {
namespace {

struct Entry {
  Timers::Id id;
  std::function<void()> fn;
};

struct State {
  std::multimap<int64_t, Entry> by_due;
  Timers::Id next_id = 1;
  QTimer* pump = nullptr;
};

State& state() {
  static State s;
  return s;
}

// Polls while timers are pending so a window runs them without a test's help.
void ensure_pump() {
  auto& s = state();
  if (s.pump || !QCoreApplication::instance()) return;
  s.pump = new QTimer(QCoreApplication::instance());
  s.pump->setInterval(8);
  QObject::connect(s.pump, &QTimer::timeout, [] {
    Timers::run_due();
    if (!Timers::pending()) state().pump->stop();
  });
}

}  // namespace

Timers::Id Timers::after(int64_t ms, std::function<void()> fn) {
  auto& s = state();
  Id id = s.next_id++;
  s.by_due.emplace(pelora::clock().now_ms() + (ms < 0 ? 0 : ms), Entry{id, std::move(fn)});
  ensure_pump();
  if (s.pump && !s.pump->isActive()) s.pump->start();
  return id;
}

void Timers::cancel(Id id) {
  auto& m = state().by_due;
  for (auto it = m.begin(); it != m.end(); ++it) {
    if (it->second.id == id) {
      m.erase(it);
      return;
    }
  }
}

int Timers::run_due() {
  int ran = 0;
  for (;;) {
    auto& m = state().by_due;
    if (m.empty() || m.begin()->first > pelora::clock().now_ms()) break;
    auto fn = std::move(m.begin()->second.fn);
    m.erase(m.begin());
    ++ran;
    if (fn) fn();
  }
  return ran;
}

int64_t Timers::next_due_ms() {
  auto& m = state().by_due;
  return m.empty() ? -1 : m.begin()->first;
}

bool Timers::pending() { return !state().by_due.empty(); }

}  // namespace pelora::ui
