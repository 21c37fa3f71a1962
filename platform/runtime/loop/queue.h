// Dispatch queues: the main queue, the global concurrent queue (a bounded
// pool of worker threads), serial and concurrent queues of our own, delayed
// submission in float seconds and once-guards.
//
// Synchronous calls run the block on the calling thread once the queue lets
// it in. A synchronous call that could only wait for itself (onto a serial
// queue, or a barrier onto any queue, from a block of that same queue; onto
// the main queue from the main thread) is refused: the block is not run, the
// call returns SyncResult::refused_own_queue and an error is logged.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "platform/runtime/loop/main_queue.h"

namespace pelora::platform {

enum class SyncResult { done, refused_own_queue };
const char* describe(SyncResult r);

class Queue {
 public:
  virtual ~Queue() = default;
  virtual void async(Block block) = 0;
  // On a concurrent queue of our own: waits for the blocks before it, runs
  // alone, and the blocks after it wait for it. Elsewhere a plain async.
  virtual void barrier_async(Block block) = 0;
  virtual SyncResult sync(Block block) = 0;
  virtual SyncResult barrier_sync(Block block) = 0;
  const std::string& label() const { return label_; }

 protected:
  explicit Queue(std::string label) : label_(std::move(label)) {}

 private:
  std::string label_;
};
using QueueRef = std::shared_ptr<Queue>;

QueueRef main_queue();
// The one global concurrent queue. Its blocks run on a pool of at most
// global_queue_width() threads, started as work arrives and joined at exit.
QueueRef global_queue();
size_t global_queue_width();
// Queues of our own; their blocks run on the global pool, in order for a
// serial queue. A queue lives while a handle or a pending block holds it.
QueueRef make_serial_queue(std::string label);
QueueRef make_concurrent_queue(std::string label);

// Submits `block` to `queue` after `seconds` of pelora::clock(). The delay is
// truncated to microseconds; zero, negative or NaN delays submit at once
// (still never inline).
void dispatch_after(double seconds, QueueRef queue, Block block);

// Runs a block once per flag for the life of the process, whatever the thread;
// concurrent callers wait until the first has finished it.
class OnceFlag {
 public:
  void call(const Block& block) { std::call_once(flag_, block); }

 private:
  std::once_flag flag_;
};
inline void dispatch_once(OnceFlag& flag, const Block& block) { flag.call(block); }

// Tests: while one of these lives, the global pool runs nothing by itself;
// run_global_queue() runs what is queued (blocks of the global queue, of our
// own queues and delayed submissions now due) on the calling thread, in
// submission order. Work left when it ends goes to the workers.
class ScopedHeldGlobalQueue {
 public:
  ScopedHeldGlobalQueue();
  ~ScopedHeldGlobalQueue();
  ScopedHeldGlobalQueue(const ScopedHeldGlobalQueue&) = delete;
  ScopedHeldGlobalQueue& operator=(const ScopedHeldGlobalQueue&) = delete;
};
// Returns how many blocks ran.
size_t run_global_queue();

}  // namespace pelora::platform
