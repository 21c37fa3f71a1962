// The simulated recorder (pelora-vmp-sim) as a child process of a test: it
// picks its own device and control ports, and the test drives its
// misbehaviour modes and reads its request log over the control port.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/testing/sim_child.h"

namespace pelora::vmpsim {

// The built pelora-vmp-sim (below PELORA_BINARY_DIR when that is set).
std::string sim_binary();

using pelora::testing::connect_loopback;

// The lines of a request log (the file or the control port's "requests"
// answer) that record a message of `type`, in arrival order.
std::vector<std::string> request_lines(const std::string& log, int type);

class SimProcess : public pelora::testing::SimChild {
 public:
  // Starts the simulator with `args` after the ports and the request log, and
  // waits until it listens.
  explicit SimProcess(const std::vector<std::string>& args = {});

  std::string log_path() const { return dir().file("requests.log"); }
  std::string log() const;
  // Request lines of one message type as the control port lists them.
  std::vector<std::string> requests(int type);
  size_t count(int type) { return requests(type).size(); }
};

}  // namespace pelora::vmpsim
