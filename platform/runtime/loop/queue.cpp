// The global worker pool, our own serial and concurrent queues on top of it,
// the main queue's synchronous call and delayed submission.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/thread_name.h"
#include "platform/runtime/log/log.h"
#include "platform/runtime/loop/queue.h"
#include "platform/runtime/loop/queue_internal.h"
#include "platform/runtime/loop/timer.h"

namespace pelora::platform {

namespace {

thread_local std::vector<const void*> running_queues;

constexpr size_t kGlobalWidth = 64;
// How long a worker waits for work before it goes, as the system's own
// worker pools do: a burst of blocking jobs (a page starting sixteen
// streams) would otherwise leave its threads for the life of the process.
constexpr auto kIdleWorkerLife = std::chrono::seconds(5);

void log_refusal(const std::string& label) {
  PELORA_LOG_ERROR("synchronous call onto queue \"%s\" from its own block refused: it would wait for itself",
                   label.c_str());
}

// The global pool: the one owner of every worker thread. Threads start as
// work arrives (never more than kGlobalWidth), go after kIdleWorkerLife
// without work (joined by the next submission or at exit), and the rest
// are joined at exit.
class Pool {
 public:
  static Pool& get() {
    static Pool pool;
    return pool;
  }

  ~Pool() {
    {
      std::lock_guard<std::mutex> g(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
    for (auto& t : gone_) t.join();
  }

  void submit(Block job) {
    std::vector<std::thread> gone;
    {
      std::lock_guard<std::mutex> g(mu_);
      jobs_.push_back(std::move(job));
      gone.swap(gone_);
      if (!held_) {
        // Idle workers woken but not yet running count as idle until they take a
        // job, so compare the jobs waiting with the workers that will take them.
        if (jobs_.size() > idle_ && threads_.size() < kGlobalWidth) {
          threads_.emplace_back([this] { work(); });
        } else {
          cv_.notify_one();
        }
      }
    }
    // Workers that went have left the lock behind them: joining them takes
    // no more than their return, and never holds the pool up.
    for (auto& t : gone) t.join();
  }

  void hold(bool on) {
    std::lock_guard<std::mutex> g(mu_);
    held_ = on;
    if (!on) {
      for (size_t waiting = jobs_.size(); waiting > idle_ && threads_.size() < kGlobalWidth; --waiting)
        threads_.emplace_back([this] { work(); });
      cv_.notify_all();
    }
  }

  // Runs held jobs on the calling thread until none is left.
  size_t run_held() {
    size_t ran = 0;
    for (;;) {
      Block job;
      {
        std::lock_guard<std::mutex> g(mu_);
        if (jobs_.empty()) return ran;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
      ++ran;
    }
  }

 private:
  Pool() = default;

  // The idle wait is real time, not the process clock: workers outlive any
  // clock a test installs, and how long an idle thread lingers changes
  // nothing the pool's users can see but the thread count.
  void work() {
    set_thread_name("pelora-global");
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      ++idle_;
      const bool woken = cv_.wait_for(lock, kIdleWorkerLife, [&] { return stop_ || (!held_ && !jobs_.empty()); });
      --idle_;
      if (stop_) return;
      if (!woken) {
        leave();
        return;
      }
      Block job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // captured state dies outside the lock too
      lock.lock();
    }
  }

  // Moves this worker's thread to those to join (under mu_).
  void leave() {
    const auto me = std::this_thread::get_id();
    const auto it = std::find_if(threads_.begin(), threads_.end(), [&](const std::thread& t) { return t.get_id() == me; });
    if (it == threads_.end()) return;
    gone_.push_back(std::move(*it));
    threads_.erase(it);
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Block> jobs_;
  std::vector<std::thread> threads_;
  std::vector<std::thread> gone_;  // workers that went, joined by the next submit or at exit
  size_t idle_ = 0;
  bool stop_ = false;
  bool held_ = false;
};

// The global queue's blocks and the drain jobs of our own queues count as
// blocks of their queue while they run.
class GlobalQueue final : public Queue {
 public:
  GlobalQueue() : Queue("global") {}
  void async(Block block) override {
    Pool::get().submit([this, b = std::move(block)] {
      QueueScope scope(this);
      b();
    });
  }
  void barrier_async(Block block) override { async(std::move(block)); }
  // A concurrent queue never waits for itself: the block runs here and now.
  SyncResult sync(Block block) override {
    QueueScope scope(this);
    block();
    return SyncResult::done;
  }
  SyncResult barrier_sync(Block block) override {
    if (running_on(this)) {
      log_refusal(label());
      return SyncResult::refused_own_queue;
    }
    return sync(std::move(block));
  }
};

class MainQueue final : public Queue {
 public:
  MainQueue() : Queue("main") {}
  void async(Block block) override { main_queue_async(std::move(block)); }
  void barrier_async(Block block) override { main_queue_async(std::move(block)); }
  SyncResult sync(Block block) override {
    if (is_main_thread() || running_on(main_queue_id())) {
      log_refusal(label());
      return SyncResult::refused_own_queue;
    }
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    main_queue_async([&] {
      block();
      std::lock_guard<std::mutex> g(mu);
      done = true;
      cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return done; });
    return SyncResult::done;
  }
  SyncResult barrier_sync(Block block) override { return sync(std::move(block)); }
};

// A queue of our own: items leave in order; at most `width` run at once and a
// barrier runs alone. Synchronous items are tickets the caller waits on and
// then runs itself.
class OwnQueue final : public Queue, public std::enable_shared_from_this<OwnQueue> {
 public:
  OwnQueue(std::string label, size_t width) : Queue(std::move(label)), width_(width) {}

  void async(Block block) override { submit(std::move(block), false); }
  void barrier_async(Block block) override { submit(std::move(block), width_ > 1); }
  SyncResult sync(Block block) override { return run_sync(std::move(block), false); }
  SyncResult barrier_sync(Block block) override { return run_sync(std::move(block), width_ > 1); }

 private:
  struct Ticket {
    bool admitted = false;
  };
  struct Item {
    Block block;
    bool barrier = false;
    Ticket* ticket = nullptr;
  };

  void submit(Block block, bool barrier) {
    std::lock_guard<std::mutex> g(mu_);
    items_.push_back(Item{std::move(block), barrier, nullptr});
    pump_locked();
  }

  SyncResult run_sync(Block block, bool barrier) {
    if (running_on(this) && (width_ == 1 || barrier)) {
      log_refusal(label());
      return SyncResult::refused_own_queue;
    }
    Ticket ticket;
    {
      std::unique_lock<std::mutex> lock(mu_);
      items_.push_back(Item{nullptr, barrier, &ticket});
      pump_locked();
      cv_.wait(lock, [&] { return ticket.admitted; });
    }
    {
      QueueScope scope(this);
      block();
    }
    finish(barrier);
    return SyncResult::done;
  }

  // Starts every item at the head that may start now.
  void pump_locked() {
    while (!items_.empty()) {
      Item& head = items_.front();
      if (barrier_running_) return;
      if (head.barrier ? running_ > 0 : running_ >= width_) return;
      Item item = std::move(head);
      items_.pop_front();
      ++running_;
      if (item.barrier) barrier_running_ = true;
      if (item.ticket) {
        item.ticket->admitted = true;
        cv_.notify_all();
        continue;
      }
      Pool::get().submit([self = shared_from_this(), b = std::move(item.block), barrier = item.barrier] {
        {
          QueueScope scope(self.get());
          b();
        }
        self->finish(barrier);
      });
    }
  }

  void finish(bool barrier) {
    std::lock_guard<std::mutex> g(mu_);
    --running_;
    if (barrier) barrier_running_ = false;
    pump_locked();
  }

  const size_t width_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Item> items_;
  size_t running_ = 0;
  bool barrier_running_ = false;
};

// Delayed submissions to queues other than the main one (those are main-loop
// timers). One thread, owned here, sleeps on pelora::clock() until the next.
class Delayed {
 public:
  static Delayed& get() {
    static Delayed delayed;
    return delayed;
  }

  ~Delayed() {
    {
      std::lock_guard<std::mutex> g(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // The pool is built first so that it is destroyed after this thread is joined.
  Delayed() { Pool::get(); }

  void add(int64_t delay_us, QueueRef queue, Block block) {
    std::lock_guard<std::mutex> g(mu_);
    const int64_t deadline = pelora::clock().now_ms() * 1000 + delay_us;
    pending_.emplace(std::make_pair(deadline, seq_++), Entry{std::move(queue), std::move(block)});
    ++changes_;
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    cv_.notify_all();
  }

  // Hands every due entry to its queue. Entries the thread took already are
  // waited for until their queues have them: a test that runs the held pool
  // next must find every block that was due.
  void release_due() {
    std::vector<Entry> due;
    {
      std::unique_lock<std::mutex> lock(mu_);
      handed_.wait(lock, [&] { return handing_ == 0; });
      take_due_locked(due);
    }
    for (auto& e : due) e.queue->async(std::move(e.block));
  }

 private:
  struct Entry {
    QueueRef queue;
    Block block;
  };

  void take_due_locked(std::vector<Entry>& due) {
    // Nothing pending: the clock is not asked. The thread wakes from a wait
    // slice after the last entry went, when a test may be destroying its clock.
    if (pending_.empty()) return;
    const int64_t now = pelora::clock().now_ms() * 1000;
    while (!pending_.empty() && pending_.begin()->first.first <= now) {
      due.push_back(std::move(pending_.begin()->second));
      pending_.erase(pending_.begin());
    }
  }

  void run() {
    set_thread_name("pelora-after");
    std::unique_lock<std::mutex> lock(mu_);
    while (!stop_) {
      std::vector<Entry> due;
      take_due_locked(due);
      if (!due.empty()) {
        ++handing_;
        lock.unlock();
        for (auto& e : due) e.queue->async(std::move(e.block));
        due.clear();
        lock.lock();
        --handing_;
        handed_.notify_all();
        continue;
      }
      const uint64_t seen = changes_;
      if (pending_.empty()) {
        cv_.wait(lock, [&] { return stop_ || changes_ != seen; });
      } else {
        // A real-time slice, and the clock asked again after it: a test's
        // clock may be replaced (and destroyed) while work is still pending.
        const int64_t left_ms = (pending_.begin()->first.first - pelora::clock().now_ms() * 1000 + 999) / 1000;
        const auto slice = std::min<std::chrono::microseconds>(pelora::clock().real_slice(std::max<int64_t>(left_ms, 1)),
                                                               std::chrono::seconds(1));
        cv_.wait_for(lock, slice, [&] { return stop_ || changes_ != seen; });
      }
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  // Hand-overs the thread has taken from pending_ and not yet queued.
  int handing_ = 0;
  std::condition_variable handed_;
  std::multimap<std::pair<int64_t, uint64_t>, Entry> pending_;
  uint64_t seq_ = 0;
  uint64_t changes_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace

QueueScope::QueueScope(const void* queue) { running_queues.push_back(queue); }
QueueScope::~QueueScope() { running_queues.pop_back(); }

const void* main_queue_id() {
  static const char id = 0;
  return &id;
}

bool running_on(const void* queue) {
  for (const void* q : running_queues)
    if (q == queue) return true;
  return false;
}

const char* describe(SyncResult r) {
  switch (r) {
    case SyncResult::done:
      return "done";
    case SyncResult::refused_own_queue:
      return "refused: a synchronous call onto the queue running the caller would wait for itself";
  }
  return "unknown";
}

QueueRef main_queue() {
  static const QueueRef q = std::make_shared<MainQueue>();
  return q;
}

QueueRef global_queue() {
  static const QueueRef q = std::make_shared<GlobalQueue>();
  return q;
}

size_t global_queue_width() { return kGlobalWidth; }

QueueRef make_serial_queue(std::string label) { return std::make_shared<OwnQueue>(std::move(label), 1); }

QueueRef make_concurrent_queue(std::string label) {
  return std::make_shared<OwnQueue>(std::move(label), kGlobalWidth);
}

void dispatch_after(double seconds, QueueRef queue, Block block) {
  if (!queue) return;
  int64_t us = 0;
  if (seconds > 0) us = seconds > 1e12 ? static_cast<int64_t>(1e18) : static_cast<int64_t>(seconds * 1e6);
  if (us == 0) {
    queue->async(std::move(block));
  } else if (queue == main_queue()) {
    perform_after(static_cast<double>(us) / 1e6, std::move(block));
  } else {
    Delayed::get().add(us, std::move(queue), std::move(block));
  }
}

ScopedHeldGlobalQueue::ScopedHeldGlobalQueue() { Pool::get().hold(true); }
ScopedHeldGlobalQueue::~ScopedHeldGlobalQueue() { Pool::get().hold(false); }

size_t run_global_queue() {
  Delayed::get().release_due();
  return Pool::get().run_held();
}

}  // namespace pelora::platform
