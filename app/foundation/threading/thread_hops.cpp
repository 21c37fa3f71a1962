/*
 * Sends blocks to the main queue, the caller's queue or the global queue, either at once or
 * through platform::dispatch_after. It also hands out one serial queue per key from a process-wide
 * map. Every delayed hop converts its float delay through delay_seconds, so all of them round the
 * same way.
 */
#include "app/foundation/threading/thread_hops.h"

#include <cstdint>
#include <map>
#include <mutex>

#include "platform/runtime/loop/main_queue.h"
#include "platform/runtime/loop/queue.h"

namespace pelora::app {

namespace {

// The delay as the hops have always taken it: single-precision seconds times
// 1e9, truncated to whole nanoseconds.
double delay_seconds(float delay) {
  // The multiplication happens in float, so the nanosecond count carries float rounding; 0.5f
  // gives 500000000 ns and then 0.5 s. A negative delay stays negative and is passed on unchanged.
  const auto ns = static_cast<int64_t>(delay * 1000000000.0f);
  return static_cast<double>(ns) / 1e9;
}

// Only the main thread is told apart. A block posted from any other thread, even one running on a
// serial queue, goes to the global queue rather than back to that serial queue.
platform::QueueRef current_queue() {
  return platform::is_main_thread() ? platform::main_queue() : platform::global_queue();
}

}  // namespace

void postMainThread(HopBlock block) { platform::main_queue_async(std::move(block)); }

void postDelayMainThread(HopBlock block, float delay) {
  platform::dispatch_after(delay_seconds(delay), platform::main_queue(), std::move(block));
}

void postCurrentThread(HopBlock block) { current_queue()->async(std::move(block)); }

void postDelayCurrentThread(HopBlock block, float delay) {
  platform::dispatch_after(delay_seconds(delay), current_queue(), std::move(block));
}

void postBackgroundThread(HopBlock block) { platform::global_queue()->async(std::move(block)); }

void postDelayBackgroundThread(HopBlock block, float delay) {
  platform::dispatch_after(delay_seconds(delay), platform::global_queue(), std::move(block));
}

platform::QueueRef serialQueueForKey(const std::string& key) {
  // The mutex guards the map against callers on different threads.
  static std::mutex lock;
  static std::map<std::string, platform::QueueRef> queues;
  std::lock_guard<std::mutex> g(lock);
  // operator[] inserts an empty ref for a new key and the null check fills it, so later calls with
  // the same key get the same queue; entries are never removed.
  auto& q = queues[key];
  if (!q) q = platform::make_serial_queue(key);
  return q;
}

}  // namespace pelora::app
