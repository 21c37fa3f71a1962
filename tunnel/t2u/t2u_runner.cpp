// The runner: one libevent loop thread that owns all tunnel state. Other
// threads hand it work through an in-process queue; an eventfd wakes the loop.
// Nothing that arrives on a socket is ever run as code.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "common/clock.h"
#include "common/thread_name.h"
#include "tunnel/t2u/t2u_internal.h"
#include "tunnel/t2u/t2u_log.h"

namespace pelora::t2u {

// ---- ClockTimer -----------------------------------------------------------

ClockTimer::~ClockTimer() {
  if (ev_) event_free(ev_);
}

// Calling init again only swaps the callback and its argument; the libevent event is made once, on
// the first base given, and passes the timer itself so trampoline can find fn_.
bool ClockTimer::init(event_base* base, Fn fn, void* arg) {
  fn_ = fn;
  arg_ = arg;
  if (!ev_) ev_ = evtimer_new(base, &ClockTimer::trampoline, this);
  return ev_ != nullptr;
}

// The deadline is kept in the clock's milliseconds, separately from the libevent delay. For
// example, arm(100) at clock time 5000 sets deadline 5100; if libevent fires when the clock reads
// 5060, trampoline waits again for the remaining 40.
bool ClockTimer::arm(int64_t clock_ms) {
  if (!ev_) return false;
  deadline_ = pelora::clock().now_ms() + clock_ms;
  return schedule(clock_ms);
}

void ClockTimer::cancel() {
  if (ev_) evtimer_del(ev_);
}

bool ClockTimer::pending() const { return ev_ && evtimer_pending(ev_, nullptr); }

// Negative delays become zero. The converted microseconds are split for the timeval: 2,500,000 µs
// gives 2 s and 500000 µs.
bool ClockTimer::schedule(int64_t clock_ms) {
  const int64_t us = pelora::clock().real_slice(clock_ms > 0 ? clock_ms : 0).count();
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(us / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
  return evtimer_add(ev_, &tv) == 0;
}

// The event is created without EV_PERSIST, so it is no longer pending once it fires. Re-adding it
// when the clock says time is left keeps the timer alive until its deadline.
void ClockTimer::trampoline(evutil_socket_t, short, void* self) {
  auto* t = static_cast<ClockTimer*>(self);
  const int64_t left = t->deadline_ - pelora::clock().now_ms();
  if (left > 0) {
    t->schedule(left);
    return;
  }
  // The callback may free the timer's owner: touch nothing afterwards.
  try {
    t->fn_(t->arg_);
  } catch (...) {
    T2U_LOG(3, "out of memory in tunnel timer");
  }
}

// ---- Runner ---------------------------------------------------------------

namespace {

// The lock is released while each job runs, so other threads can keep queueing. done is set even
// when the job threw, so the waiting caller in runner_run always wakes up. notify_all is needed
// because several callers may be waiting, each on its own job.
void run_jobs(Runner* r) {
  for (;;) {
    Runner::Job* job = nullptr;
    {
      std::lock_guard<std::mutex> g(r->mu);
      if (r->queue.empty()) return;
      job = r->queue.front();
      r->queue.pop_front();
    }
    try {
      job->fn();
    } catch (...) {
      T2U_LOG(3, "control request failed on runner: %p", static_cast<void*>(r));
    }
    {
      std::lock_guard<std::mutex> g(r->mu);
      job->done = true;
    }
    r->cv.notify_all();
  }
}

// Reading the eventfd resets its counter. One wake-up can stand for several posted jobs, and
// run_jobs drains them all. EAGAIN means an earlier pass already emptied the counter.
void runner_control_cb_(evutil_socket_t fd, short, void* arg) {
  uint64_t n = 0;
  if (::read(fd, &n, sizeof n) != static_cast<ssize_t>(sizeof n) && errno != EAGAIN) {
    T2U_LOG(3, "recv failed on runner_control_cb_.");
  }
  run_jobs(static_cast<Runner*>(arg));
}

// Swapping into a local vector empties graveyard first. The sessions are then destroyed when
// `dead` goes out of scope, in a later loop callback than the one that ended them.
void runner_reap_cb_(evutil_socket_t, short, void* arg) {
  auto* r = static_cast<Runner*>(arg);
  std::vector<std::unique_ptr<T2uSession>> dead;
  dead.swap(r->graveyard);
}

// Publishing loop_id under mu and notifying is what releases runner_new's wait. From then on,
// on_loop_thread is true for this thread. The loop runs until event_base_loopexit.
void t2u_runner_loop_(Runner* r) {
  pelora::set_thread_name("t2u_runner_loop_");
  {
    std::lock_guard<std::mutex> g(r->mu);
    r->loop_id = std::this_thread::get_id();
  }
  r->cv.notify_all();
  T2U_LOG(0, "enter run loop for runner: %p", static_cast<void*>(r));
  const int ret = event_base_loop(r->base, 0);
  T2U_LOG(0, "end run loop for runner: %p, ret: %d", static_cast<void*>(r), ret);
}

// Also used on half-built runners, where base may be null and wake_fd -1. The events and buried
// sessions are released before the base they are registered on.
void destroy(Runner* r) {
  r->wake_ev.reset();
  r->reap_ev.reset();
  r->graveyard.clear();
  if (r->wake_fd >= 0) ::close(r->wake_fd);
  if (r->base) event_base_free(r->base);
  delete r;
}

}  // namespace

bool on_loop_thread(const Runner* r) { return std::this_thread::get_id() == r->loop_id; }

// mu is held while the thread starts, so the loop thread first blocks on it until cv.wait releases
// it. On return, loop_id is set. If thread creation throws, the lock must be dropped before
// destroy deletes the mutex.
Runner* runner_new() {
  auto* r = new (std::nothrow) Runner;
  if (!r) return nullptr;
  r->base = event_base_new();
  r->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (!r->base || r->wake_fd < 0) {
    T2U_LOG(3, "create runner failed: %d", errno);
    destroy(r);
    return nullptr;
  }
  r->wake_ev.reset(event_new(r->base, r->wake_fd, EV_READ | EV_PERSIST, runner_control_cb_, r));
  r->reap_ev.reset(evtimer_new(r->base, runner_reap_cb_, r));
  if (!r->wake_ev || !r->reap_ev || event_add(r->wake_ev.get(), nullptr) != 0) {
    T2U_LOG(3, "create runner events failed");
    destroy(r);
    return nullptr;
  }
  T2U_LOG(0, "create new runner: %p, with control fd: %d", static_cast<void*>(r), r->wake_fd);
  std::unique_lock<std::mutex> lock(r->mu);
  r->running = true;
  try {
    r->thread = std::thread(t2u_runner_loop_, r);
  } catch (...) {
    lock.unlock();
    destroy(r);
    return nullptr;
  }
  r->cv.wait(lock, [r] { return r->loop_id != std::thread::id(); });
  return r;
}

// On the loop thread the work runs inline, because queueing it would wait on itself forever.
// Otherwise the Job lives on this caller's stack, which holds only because the caller waits for
// done. Once running is false, nothing is queued and false is returned.
bool runner_run(Runner* r, const std::function<void()>& fn) {
  if (on_loop_thread(r)) {
    fn();
    return true;
  }
  Runner::Job job{fn, false};
  std::unique_lock<std::mutex> lock(r->mu);
  if (!r->running) return false;
  r->queue.push_back(&job);
  const uint64_t one = 1;
  // eventfd writes only fail when the counter would overflow; the loop
  // drains it on every wake-up, so a failure still leaves it readable.
  if (::write(r->wake_fd, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) {
    T2U_LOG(3, "send failed on t2u_runner_control.");
  }
  // Completion, not a time-out: the job always runs on a live loop.
  r->cv.wait(lock, [&job] { return job.done; });
  return true;
}

// graveyard is used without mu, so callers must be on the loop thread. A zero timeval runs the
// reaper on the next loop pass.
void runner_bury(Runner* r, std::unique_ptr<T2uSession> s) {
  r->graveyard.push_back(std::move(s));
  timeval now{0, 0};
  event_add(r->reap_ev.get(), &now);
}

// Each context_delete removes the context from the map, which ends the loop. Clearing running
// under mu makes later runner_run calls from other threads return false. The join happens after
// the job has finished.
void runner_free(Runner* r) {
  if (!r) return;
  bool was_running;
  {
    std::lock_guard<std::mutex> g(r->mu);
    was_running = r->running;
  }
  if (was_running) {
    runner_run(r, [r] {
      while (!r->contexts.empty()) context_delete(r, r->contexts.begin()->first);
      r->graveyard.clear();
      event_del(r->wake_ev.get());
      event_del(r->reap_ev.get());
      event_base_loopexit(r->base, nullptr);
      std::lock_guard<std::mutex> g(r->mu);
      r->running = false;
    });
  }
  if (r->thread.joinable()) r->thread.join();
  T2U_LOG(0, "delete the runner: %p", static_cast<void*>(r));
  destroy(r);
}

}  // namespace pelora::t2u
