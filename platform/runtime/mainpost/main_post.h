// The one way the runtime's own modules hand work to the main loop (HTTP
// completions, reachability changes). Internal to platform/.
#pragma once

#include <functional>

namespace pelora::platform::detail {

// Queues `fn` to run on the main loop, after the caller returns, even when
// the caller is the main thread. Without an application object (tools that
// have no loop) it runs at once on the caller's thread.
void post_to_main(std::function<void()> fn);

}  // namespace pelora::platform::detail
