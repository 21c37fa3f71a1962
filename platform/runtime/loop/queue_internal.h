// Which queue's block the calling thread is running, for the refusal of
// synchronous calls that would wait for themselves. Private to the loop module.
#pragma once

namespace pelora::platform {

class Queue;

// Marks the calling thread as running a block of `queue` for its lifetime.
class QueueScope {
 public:
  explicit QueueScope(const void* queue);
  ~QueueScope();
  QueueScope(const QueueScope&) = delete;
  QueueScope& operator=(const QueueScope&) = delete;
};

// The main loop's turns run blocks of the main queue.
const void* main_queue_id();
class MainQueueScope : public QueueScope {
 public:
  MainQueueScope() : QueueScope(main_queue_id()) {}
};

// Whether a block of `queue` is running on this thread (at any nesting depth).
bool running_on(const void* queue);

}  // namespace pelora::platform
