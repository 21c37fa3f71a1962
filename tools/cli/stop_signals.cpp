/*
 * Lets the simulators wait for SIGINT or SIGTERM synchronously: block_stop_signals blocks both in
 * the calling thread, and StopSignals reads them from a signalfd. Threads started later inherit
 * the blocked mask, so a signal reaches only the signalfd.
 */
#include "tools/cli/stop_signals.h"

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "common/clock.h"

namespace pelora::tools {

sigset_t block_stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return set;
}

StopSignals::StopSignals(const sigset_t& set) : fd_(signalfd(-1, &set, SFD_CLOEXEC)) {}

StopSignals::~StopSignals() {
  if (fd_ >= 0) close(fd_);
}

const char* StopSignals::wait_until(int64_t deadline_ms) {
  pollfd pfd{fd_, POLLIN, 0};
  const int64_t left = deadline_ms - pelora::clock().now_ms();
  // A deadline already past polls with timeout 0; a timeout or a poll error returns nullptr.
  if (poll(&pfd, 1, left > 0 ? static_cast<int>(left) : 0) <= 0) return nullptr;
  signalfd_siginfo si;
  const bool got = read(fd_, &si, sizeof si) == static_cast<ssize_t>(sizeof si);
  // A failed read is also reported as SIGTERM.
  return got && si.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM";
}

}  // namespace pelora::tools
