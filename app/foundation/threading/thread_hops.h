// Hops of a block to another queue, available everywhere: to the main queue
// (never inline, even from the main thread), to the caller's own queue, or
// to the global background queue, at once or after a delay in seconds.
#pragma once

#include <functional>
#include <string>

#include "platform/runtime/loop/queue.h"

namespace pelora::app {

using HopBlock = std::function<void()>;

void postMainThread(HopBlock block);
void postDelayMainThread(HopBlock block, float delay);
// The caller's queue: the main queue from the main thread, else the global
// queue (the platform reports no other queue of a worker).
void postCurrentThread(HopBlock block);
void postDelayCurrentThread(HopBlock block, float delay);
void postBackgroundThread(HopBlock block);
void postDelayBackgroundThread(HopBlock block, float delay);

// The serial queue of a key (say, a device's channel), made on first use and
// kept for the process: blocks queued under one key run one at a time, in
// the order they were queued, still off the caller's thread.
platform::QueueRef serialQueueForKey(const std::string& key);

template <class P>
bool isNil(const P& object) {
  return object == nullptr;
}

}  // namespace pelora::app
