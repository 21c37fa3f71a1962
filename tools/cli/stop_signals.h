// SIGINT and SIGTERM stop a tool from its main loop: no thread takes them
// asynchronously, the main loop reads them from a descriptor.
#pragma once

#include <signal.h>

#include <cstdint>

namespace pelora::tools {

// Blocks SIGINT and SIGTERM in the calling thread, and so in every thread it
// starts afterwards, and ignores SIGPIPE. Returns the blocked set.
sigset_t block_stop_signals();

// The blocked stop signals as a descriptor (signalfd).
class StopSignals {
 public:
  explicit StopSignals(const sigset_t& set);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  bool ok() const { return fd_ >= 0; }

  // Waits for a stop signal until `deadline_ms` on pelora::clock() (not at
  // all when that has passed): "SIGINT" or "SIGTERM", or null when none came.
  const char* wait_until(int64_t deadline_ms);

 private:
  int fd_ = -1;
};

}  // namespace pelora::tools
