// The simulated recorder (pelora-vmp-sim) as a child process of a test: it
// picks its own device and control ports, and the test drives its
// misbehaviour modes and reads its request log over the control port.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/testing/test_support.h"

namespace pelora::vmpsim {

// The built pelora-vmp-sim (below PELORA_BINARY_DIR when that is set).
std::string sim_binary();

// A TCP connection to 127.0.0.1:port, or -1 when nobody accepts it.
int connect_loopback(uint16_t port);

// The lines of a request log (the file or the control port's "requests"
// answer) that record a message of `type`, in arrival order.
std::vector<std::string> request_lines(const std::string& log, int type);

class SimProcess {
 public:
  // Starts the simulator with `args` after the ports and the request log, and
  // waits until it listens.
  explicit SimProcess(const std::vector<std::string>& args = {});
  // Stops it when the test has not.
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // SIGTERM and up to 5 s for the exit: its status, or 0 when it had already
  // ended.
  int stop();

  // What it printed.
  std::string out() const;
  std::string log_path() const { return dir_.file("requests.log"); }
  std::string log() const;
  pelora::testing::Process& process() { return *proc_; }

  // Sends one control line and returns the answer (up to "end" for lists).
  std::string control(const std::string& line);
  // Request lines of one message type as the control port lists them.
  std::vector<std::string> requests(int type);
  size_t count(int type) { return requests(type).size(); }

  uint16_t port = 0;
  uint16_t control_port = 0;

 private:
  pelora::testing::TempDir dir_;
  std::unique_ptr<pelora::testing::Process> proc_;
  int control_fd_ = -1;
};

}  // namespace pelora::vmpsim
