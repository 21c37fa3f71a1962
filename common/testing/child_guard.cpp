#include "common/testing/child_guard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

namespace pelora::testing {

namespace {

// One record per message: a group to end (positive) or to forget (negative).
using Message = int32_t;

std::mutex g_mu;
int g_writer = -1;
bool g_failed = false;
// The process the watchdog serves: a child forked without exec (a test's own
// fork) gets a watchdog of its own instead of writing to its parent's.
pid_t g_owner = 0;

bool any_alive(const pid_t* groups, int n) {
  for (int i = 0; i < n; ++i)
    if (groups[i] > 0 && ::kill(-groups[i], 0) == 0) return true;
  return false;
}

void signal_all(const pid_t* groups, int n, int sig) {
  for (int i = 0; i < n; ++i)
    if (groups[i] > 0) ::kill(-groups[i], sig);
}

// The watchdog's whole life; only async-signal-safe calls, since it was
// forked from a program that may run many threads.
[[noreturn]] void watch(int reader) {
  constexpr int kMax = 4096;
  pid_t groups[kMax];
  int n = 0;
  Message m;
  for (;;) {
    const ssize_t got = ::read(reader, &m, sizeof m);
    if (got == sizeof m) {
      if (m > 0 && n < kMax) {
        groups[n++] = m;
      } else if (m < 0) {
        for (int i = 0; i < n; ++i)
          if (groups[i] == -m) groups[i] = 0;
      }
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    break;  // end of file: the test program is gone
  }
  signal_all(groups, n, SIGTERM);
  // Up to 3 s for them to end by themselves, then no more asking.
  for (int i = 0; i < 60 && any_alive(groups, n); ++i) ::poll(nullptr, 0, 50);
  signal_all(groups, n, SIGKILL);
  ::_exit(0);
}

// Starts the watchdog once; false when it could not be started.
bool ensure_watchdog() {
  if (g_owner != ::getpid()) {
    if (g_writer >= 0) ::close(g_writer);
    g_writer = -1;
    g_failed = false;
    g_owner = ::getpid();
  }
  if (g_writer >= 0) return true;
  if (g_failed) return false;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    g_failed = true;
    return false;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    g_failed = true;
    return false;
  }
  if (pid == 0) {
    // Its own group, so a kill of the test's group leaves it to clean up;
    // no descriptor of the test's (listening sockets, the runner's output
    // pipe) kept open by it.
    ::setpgid(0, 0);
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGTERM, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    const int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
    }
    if (fds[0] != 3) {
      ::dup2(fds[0], 3);
    }
    if (::close_range(4, ~0U, 0) != 0)
      for (int fd = 4; fd < 65536; ++fd) ::close(fd);
    watch(3);
  }
  ::close(fds[0]);
  g_writer = fds[1];
  return true;
}

void send(Message m) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (!ensure_watchdog()) return;
  ssize_t r;
  do {
    r = ::write(g_writer, &m, sizeof m);
  } while (r < 0 && errno == EINTR);
}

}  // namespace

void guard_process_group(pid_t pgid) {
  if (pgid > 0) send(static_cast<Message>(pgid));
}

void release_process_group(pid_t pgid) {
  if (pgid > 0) send(-static_cast<Message>(pgid));
}

}  // namespace pelora::testing
