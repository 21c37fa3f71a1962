// The simulated camera (pelora-camera-sim) as a child process of a test: it
// picks its own ports; the test drives its misbehaviour and reads its
// request log over the control port.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/testing/test_support.h"

namespace pelora::camsim {

std::string camera_sim_binary();

class CameraSimProcess {
 public:
  explicit CameraSimProcess(const std::vector<std::string>& args = {});
  ~CameraSimProcess();
  CameraSimProcess(const CameraSimProcess&) = delete;
  CameraSimProcess& operator=(const CameraSimProcess&) = delete;

  int stop();
  std::string out() const;
  // One control line; its answer (up to "end" for lists).
  std::string control(const std::string& line);
  // Request-log lines whose text contains `op=<op> ` or ends with it.
  std::vector<std::string> requests(const std::string& op);

  uint16_t port = 0;
  uint16_t control_port = 0;

 private:
  pelora::testing::TempDir dir_;
  std::unique_ptr<pelora::testing::Process> proc_;
  int control_fd_ = -1;
};

}  // namespace pelora::camsim
