/*
 * Runs the built simulator binary as a child with ports 0, so it picks free ones, and filters its
 * control-port request log by operation.
 */
#include "tools/camera_sim/testing/camera_sim_process.h"

#include <gtest/gtest.h>

#include <sstream>

namespace pelora::camsim {

std::string camera_sim_binary() { return pelora::testing::binary_dir() + "/tools/camera_sim/pelora-camera-sim"; }

CameraSimProcess::CameraSimProcess(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {camera_sim_binary(), "--port", "0", "--control-port", "0"};
  argv.insert(argv.end(), args.begin(), args.end());
  EXPECT_TRUE(start(argv)) << out();
}

// A line matches only when it starts with 'op=<op>' followed by a space or equals it, so 'Get'
// does not match 'op=GetProfiles'.
std::vector<std::string> CameraSimProcess::requests(const std::string& op) {
  std::vector<std::string> lines;
  std::istringstream in(control("requests"));
  const std::string want = "op=" + op;
  for (std::string l; std::getline(in, l);)
    if (l.rfind(want + " ", 0) == 0 || l == want) lines.push_back(l);
  return lines;
}

}  // namespace pelora::camsim
