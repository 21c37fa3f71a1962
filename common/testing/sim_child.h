// A simulator (device, camera, server) run as a child process of a test. It
// picks its own ports and prints "control on 127.0.0.1:<port>" and then
// "listening on <address>:<port>" once it serves; the test drives it over
// the control port and stops it (SIGTERM) at the end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/testing/test_support.h"

namespace pelora::testing {

// The port of the first "listening on ADDR:PORT" line of a simulator's
// output; 0 while it has printed none.
uint16_t listening_port(const std::string& out);

class SimChild {
 public:
  SimChild() = default;
  // Stops it when the test has not.
  ~SimChild();
  SimChild(const SimChild&) = delete;
  SimChild& operator=(const SimChild&) = delete;

  // Starts `argv` (its output in a file of dir()) and waits up to 10 s until
  // it listens; reads both ports. False when it never said so.
  bool start(const std::vector<std::string>& argv);
  // SIGTERM and up to 5 s for the exit: its status, or 0 when it had already ended.
  int stop();
  // What it printed.
  std::string out() const;
  // Sends one control line and returns the answer (up to "end" for lists).
  std::string control(const std::string& line);
  Process& process() { return *proc_; }
  const TempDir& dir() const { return dir_; }

  uint16_t port = 0;
  uint16_t control_port = 0;

 private:
  TempDir dir_;
  std::unique_ptr<Process> proc_;
  int control_fd_ = -1;
};

}  // namespace pelora::testing
