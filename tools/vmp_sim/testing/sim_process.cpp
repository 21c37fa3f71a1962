/*
 * Helpers that let a test run the simulator binary as its own child process. SimProcess starts it
 * on ports the simulator picks itself (port 0) and with a request log file in the child's
 * directory. request_lines filters a request log, read from that file or fetched over the control
 * port with "requests", down to one message type.
 */
#include "tools/vmp_sim/testing/sim_process.h"

#include <gtest/gtest.h>

#include <chrono>

namespace pelora::vmpsim {

using pelora::testing::read_file;

std::string sim_binary() { return pelora::testing::binary_dir() + "/tools/vmp_sim/pelora-vmp-sim"; }

std::vector<std::string> request_lines(const std::string& log, int type) {
  std::vector<std::string> lines;
  const std::string want = "type=" + std::to_string(type) + " ";
  size_t pos = 0;
  while (pos < log.size()) {
    const size_t nl = log.find('\n', pos);
    const std::string line = log.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    // A prefix test, since rfind from position 0 can only match at the start; the space in `want`
    // keeps "type=1 " from matching a "type=100" line.
    if (line.rfind(want, 0) == 0) lines.push_back(line);
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return lines;
}

SimProcess::SimProcess(const std::vector<std::string>& args) {
  // The caller's arguments go after the fixed ones; `out()` is printed if the start or the wait
  // for listening fails.
  std::vector<std::string> argv = {sim_binary(), "--port", "0", "--control-port", "0", "--log", log_path()};
  argv.insert(argv.end(), args.begin(), args.end());
  EXPECT_TRUE(start(argv)) << out();
}

std::string SimProcess::log() const { return read_file(log_path()); }

std::vector<std::string> SimProcess::requests(int type) { return request_lines(control("requests"), type); }

}  // namespace pelora::vmpsim
