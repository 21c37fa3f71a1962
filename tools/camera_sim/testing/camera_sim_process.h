// The simulated camera (pelora-camera-sim) as a child process of a test: it
// picks its own ports; the test drives its misbehaviour and reads its
// request log over the control port.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/testing/sim_child.h"

namespace pelora::camsim {

std::string camera_sim_binary();

class CameraSimProcess : public pelora::testing::SimChild {
 public:
  explicit CameraSimProcess(const std::vector<std::string>& args = {});
  // Request-log lines whose text contains `op=<op> ` or ends with it.
  std::vector<std::string> requests(const std::string& op);
};

}  // namespace pelora::camsim
