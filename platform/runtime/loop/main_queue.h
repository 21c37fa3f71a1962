// The main queue: blocks that must run on the main thread (every view, every
// timer, every completion the screens read) are queued here and run by the
// main loop at a later turn.
//
// A post never runs its block inside the posting call, not even when the
// poster is the main thread itself: callers rely on finishing their own work
// (and releasing their locks) before the block sees the state they left.
#pragma once

#include <functional>

namespace pelora::platform {

using Block = std::function<void()>;

// Queues `block` for the main thread. Safe from any thread; never inline.
void main_queue_async(Block block);

// Whether the calling thread is the main thread: the thread of the Qt
// application object when one exists, else the process's first thread.
bool is_main_thread();

}  // namespace pelora::platform
