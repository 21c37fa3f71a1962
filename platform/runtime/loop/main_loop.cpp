// The main loop: one queue of blocks and one ordered set of timers, turned by
// Qt's event loop on the main thread (or by run_loop_for / the test helpers).
//
// Qt only supplies wake-ups: a queued invocation on the application object
// when a block is posted, and one single-shot precise QTimer armed for the
// next timer deadline. Deadlines themselves are read from pelora::clock(), so
// a manual clock drives every timer without Qt's own notion of time.
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "common/clock.h"
#include "platform/runtime/loop/main_queue.h"
#include "platform/runtime/loop/queue_internal.h"
#include "platform/runtime/loop/run_loop.h"
#include "platform/runtime/loop/timer.h"

namespace pelora::platform {

namespace {

constexpr int64_t kMinIntervalUs = 100;

int64_t now_us() { return pelora::clock().now_ms() * 1000; }

bool manual_clock() { return dynamic_cast<ManualClock*>(&pelora::clock()) != nullptr; }

// Seconds to microseconds for intervals and delays: truncated, negative and
// NaN as zero, huge values clamped so deadlines never overflow.
int64_t seconds_to_us(double s) {
  if (!(s > 0)) return 0;
  if (s > 1e12) return static_cast<int64_t>(1e18);
  return static_cast<int64_t>(s * 1e6);
}

}  // namespace

struct MainLoop {
  std::mutex mu;
  std::condition_variable cv;  // wakes run_loop_for when no Qt application exists
  std::deque<Block> blocks;
  uint64_t changes = 0;  // bumped by every post and timer change (wakes the Qt-less wait)
  std::map<std::pair<int64_t, uint64_t>, std::shared_ptr<Timer>> timers;
  uint64_t next_seq = 1;
  std::atomic<bool> wake_pending{false};
  QPointer<QTimer> qt_timer;  // lives on the main thread, child of the application

  static MainLoop& get() {
    static MainLoop* loop = new MainLoop;  // never destroyed: workers may post during exit
    return *loop;
  }

  void post(Block b) {
    {
      std::lock_guard<std::mutex> g(mu);
      blocks.push_back(std::move(b));
      ++changes;
    }
    cv.notify_all();
    request_wake();
  }

  // Asks the Qt event loop for a turn on the main thread (at most one pending).
  void request_wake() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    if (wake_pending.exchange(true)) return;
    QMetaObject::invokeMethod(
        app,
        [this] {
          wake_pending.store(false);
          turn();
          rearm();
        },
        Qt::QueuedConnection);
  }

  void add_timer(const std::shared_ptr<Timer>& t, int64_t deadline_us) {
    {
      std::lock_guard<std::mutex> g(mu);
      if (!t->valid_) return;
      insert_locked(t, deadline_us);
      ++changes;
    }
    cv.notify_all();
    request_wake();
  }

  void insert_locked(const std::shared_ptr<Timer>& t, int64_t deadline_us) {
    t->deadline_us_ = deadline_us;
    t->seq_ = next_seq++;
    timers.emplace(std::make_pair(deadline_us, t->seq_), t);
  }

  void remove_locked(Timer& t) {
    if (t.seq_ != 0) timers.erase({t.deadline_us_, t.seq_});
    t.seq_ = 0;
  }

  int64_t next_deadline() {
    std::lock_guard<std::mutex> g(mu);
    return timers.empty() ? -1 : timers.begin()->first.first;
  }

  // One turn: the blocks queued before the turn began, then each timer due
  // at that moment once, in deadline order. Returns how many ran.
  size_t turn() {
    MainQueueScope scope;
    std::deque<Block> now_blocks;
    {
      std::lock_guard<std::mutex> g(mu);
      now_blocks.swap(blocks);
    }
    size_t ran = 0;
    for (Block& b : now_blocks) {
      if (b) b();
      ++ran;
    }
    const int64_t now = now_us();
    std::vector<std::shared_ptr<Timer>> due;
    {
      std::lock_guard<std::mutex> g(mu);
      for (auto& [key, t] : timers) {
        if (key.first > now) break;
        due.push_back(t);
      }
    }
    for (auto& t : due) {
      Timer::Action action;
      {
        std::lock_guard<std::mutex> g(mu);
        // Invalidated or rescheduled by an earlier fire of this turn.
        if (!t->valid_ || t->seq_ == 0 || t->deadline_us_ > now) continue;
        const int64_t deadline = t->deadline_us_;
        remove_locked(*t);
        if (t->repeats_) {
          int64_t next = deadline + t->interval_us_;
          if (next <= now) next += ((now - next) / t->interval_us_ + 1) * t->interval_us_;
          insert_locked(t, next);
          action = t->action_;
        } else {
          t->valid_ = false;
          action = std::move(t->action_);
          t->action_ = nullptr;
        }
      }
      if (action) action(*t);
      ++ran;
    }
    return ran;
  }

  // Arms the Qt wake-up for the next deadline. A manual clock moves only when
  // a test moves it, so no wake-up is armed for it (no polling).
  void rearm() {
    if (!QCoreApplication::instance() || !is_main_thread()) return;
    if (!qt_timer) {
      qt_timer = new QTimer(QCoreApplication::instance());
      qt_timer->setSingleShot(true);
      qt_timer->setTimerType(Qt::PreciseTimer);
      QObject::connect(qt_timer, &QTimer::timeout, [this] {
        turn();
        rearm();
      });
    }
    const int64_t next = next_deadline();
    if (next < 0 || manual_clock()) {
      qt_timer->stop();
      return;
    }
    const int64_t left_ms = std::max<int64_t>(0, (next - now_us() + 999) / 1000);
    const auto real = pelora::clock().real_slice(left_ms);
    const int64_t real_ms = (real.count() + 999) / 1000;
    qt_timer->start(static_cast<int>(std::min<int64_t>(real_ms, 24LL * 3600 * 1000)));
  }
};

// Qt calls this when the application object is built: blocks and timers
// queued before it existed get their first turn.
static void wake_on_application_start() {
  // An earlier application object may have died with a wake-up still queued.
  MainLoop::get().wake_pending.store(false);
  MainLoop::get().request_wake();
}
Q_COREAPP_STARTUP_FUNCTION(wake_on_application_start)

void main_queue_async(Block block) { MainLoop::get().post(std::move(block)); }

bool is_main_thread() {
  if (QCoreApplication* app = QCoreApplication::instance()) return QThread::currentThread() == app->thread();
  return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid();
}

Timer::Timer(double interval_s, bool repeats, Action action)
    : interval_s_(interval_s),
      interval_us_(std::max(kMinIntervalUs, seconds_to_us(interval_s))),
      repeats_(repeats),
      action_(std::move(action)) {}

Timer::~Timer() = default;

std::shared_ptr<Timer> Timer::schedule(double interval_s, bool repeats, Action action) {
  std::shared_ptr<Timer> t(new Timer(interval_s, repeats, std::move(action)));
  MainLoop::get().add_timer(t, now_us() + t->interval_us_);
  return t;
}

void Timer::fire() {
  MainLoop& loop = MainLoop::get();
  Action action;
  {
    std::lock_guard<std::mutex> g(loop.mu);
    if (!valid_) return;
    action = action_;
  }
  if (action) action(*this);
  if (!repeats_) invalidate();
}

void Timer::invalidate() {
  MainLoop& loop = MainLoop::get();
  Action dropped;
  std::shared_ptr<Timer> keep;  // the loop's reference dies after the lock is released
  {
    std::lock_guard<std::mutex> g(loop.mu);
    if (!valid_) return;
    valid_ = false;
    if (seq_ != 0) {
      auto it = loop.timers.find({deadline_us_, seq_});
      if (it != loop.timers.end()) {
        keep = std::move(it->second);
        loop.timers.erase(it);
      }
      seq_ = 0;
    }
    dropped = std::move(action_);
    action_ = nullptr;
  }
}

bool Timer::valid() const {
  std::lock_guard<std::mutex> g(MainLoop::get().mu);
  return valid_;
}

std::shared_ptr<Timer> perform_after(double seconds, std::function<void()> block) {
  return Timer::schedule(seconds, false, [b = std::move(block)](Timer&) {
    if (b) b();
  });
}

void run_loop_for(double seconds) {
  MainLoop& loop = MainLoop::get();
  const int64_t deadline = now_us() + seconds_to_us(seconds);
  for (;;) {
    loop.turn();
    const int64_t now = now_us();
    if (now >= deadline) break;
    int64_t wait_until = deadline;
    const int64_t next = loop.next_deadline();
    if (next >= 0) wait_until = std::min(wait_until, std::max(next, now));
    const int64_t left_ms = std::max<int64_t>(1, (wait_until - now + 999) / 1000);
    const auto slice = pelora::clock().real_slice(left_ms);
    if (QCoreApplication::instance()) {
      // Posted blocks and armed timers are delivered inside this nested loop.
      loop.rearm();
      QEventLoop events;
      QTimer::singleShot(static_cast<int>((slice.count() + 999) / 1000), Qt::PreciseTimer, &events,
                         &QEventLoop::quit);
      events.exec();
    } else {
      std::unique_lock<std::mutex> lock(loop.mu);
      const uint64_t seen = loop.changes;
      loop.cv.wait_for(lock, slice, [&] { return !loop.blocks.empty() || loop.changes != seen; });
    }
  }
  loop.rearm();
}

size_t drain_main_queue() {
  MainLoop& loop = MainLoop::get();
  size_t ran = 0;
  for (int round = 0; round < 10000; ++round) {
    const size_t n = loop.turn();
    ran += n;
    std::lock_guard<std::mutex> g(loop.mu);
    if (loop.blocks.empty()) break;
  }
  loop.rearm();
  return ran;
}

void advance_main_loop(ManualClock& clock, double seconds) {
  MainLoop& loop = MainLoop::get();
  const int64_t target_ms = clock.now_ms() + seconds_to_us(seconds) / 1000;
  drain_main_queue();
  for (;;) {
    const int64_t next = loop.next_deadline();
    const int64_t now_ms = clock.now_ms();
    if (next < 0 || (next + 999) / 1000 > target_ms) break;
    const int64_t step = std::max<int64_t>(0, (next + 999) / 1000 - now_ms);
    clock.advance(step);
    drain_main_queue();
    if (step == 0 && loop.next_deadline() == next) break;  // nothing fired: avoid spinning
  }
  if (clock.now_ms() < target_ms) clock.advance(target_ms - clock.now_ms());
  drain_main_queue();
}

long long next_timer_deadline_us() { return MainLoop::get().next_deadline(); }

}  // namespace pelora::platform
