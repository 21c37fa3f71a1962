// The wake-up of a thread that polls sockets: a pipe it polls first, and the
// sockets other threads hand it to close, so that it never polls a
// descriptor number that was reused meanwhile.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <vector>

#include "common/clock.h"

namespace pelora::rm {

class PollWake {
 public:
  PollWake() = default;
  PollWake(const PollWake&) = delete;
  PollWake& operator=(const PollWake&) = delete;
  ~PollWake() { close_all(); }

  bool open() { return pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) == 0; }

  // Closes the sockets still handed over, then the pipe.
  void close_all() {
    flush_closes();
    for (int& fd : pipe_)
      if (fd >= 0) ::close(fd), fd = -1;
  }

  void wake() {
    if (pipe_[1] >= 0) {
      const char c = 1;
      [[maybe_unused]] ssize_t r = ::write(pipe_[1], &c, 1);
    }
  }

  // Hands a socket to the polling thread to close, and wakes it.
  void defer_close(int fd) {
    {
      std::lock_guard<std::mutex> g(close_mu_);
      to_close_.push_back(fd);
    }
    wake();
  }

  // The polling thread closes what it was handed (before it builds its set).
  void flush_closes() {
    std::vector<int> fds;
    {
      std::lock_guard<std::mutex> g(close_mu_);
      fds.swap(to_close_);
    }
    for (int fd : fds) ::close(fd);
  }

  // The pipe's entry, first in the polling thread's set.
  pollfd entry() const { return {pipe_[0], POLLIN, 0}; }

  // Starts the polling thread's next set: what it was handed is closed, and
  // the set holds only the pipe (its owner UINT64_MAX in `who`).
  void begin_set(std::vector<pollfd>& fds, std::vector<uint64_t>& who) {
    flush_closes();
    fds.clear();
    who.clear();
    fds.push_back(entry());
    who.push_back(UINT64_MAX);
  }

  // Polls `fds` (entry() first) up to `ms` and empties the pipe when it
  // woke. False when the poll failed; a failure other than a signal costs a
  // second's pause, so that a broken set does not spin.
  bool poll(std::vector<pollfd>& fds, int ms) {
    if (::poll(fds.data(), fds.size(), ms) < 0) {
      if (errno != EINTR) pelora::clock().sleep_ms(1000);
      return false;
    }
    if (fds[0].revents) {
      char drain[64];
      while (::read(pipe_[0], drain, sizeof drain) > 0) {
      }
    }
    return true;
  }

 private:
  std::mutex close_mu_;
  std::vector<int> to_close_;
  int pipe_[2] = {-1, -1};
};

}  // namespace pelora::rm
