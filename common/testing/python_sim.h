// One of our Python simulators from tools/ as a child of a test: started
// with "--port 0", so that it binds a free port of 127.0.0.1 itself (a port
// picked here and bound there could be taken by another test in between),
// ready once it printed "listening on ADDR:PORT", stopped (SIGTERM) with the
// object.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/testing/sim_child.h"
#include "common/testing/test_support.h"

namespace pelora::testing {

class PythonSim {
 public:
  // `script` relative to the source tree.
  PythonSim(const std::string& script, std::vector<std::string> extra) {
    std::vector<std::string> argv = {"/usr/bin/python3", source_dir() + "/" + script, "--port", "0"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    log_ = dir_.file("sim.log");
    process_ = std::make_unique<Process>(argv, log_);
    ready_ = wait_until([&] { return (port_ = listening_port(read_file(log_))) != 0; }, std::chrono::seconds(20));
  }
  bool ready() const { return ready_; }
  uint16_t port() const { return port_; }
  std::string file(const std::string& name) const { return dir_.file(name); }
  // What it printed so far.
  std::string log() const { return read_file(log_); }

 private:
  TempDir dir_;
  std::string log_;
  uint16_t port_ = 0;
  std::unique_ptr<Process> process_;
  bool ready_ = false;
};

}  // namespace pelora::testing
