#include "tools/camera_sim/testing/camera_sim_process.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <sstream>

namespace pelora::camsim {

using namespace std::chrono_literals;

std::string camera_sim_binary() { return pelora::testing::binary_dir() + "/tools/camera_sim/pelora-camera-sim"; }

CameraSimProcess::CameraSimProcess(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {camera_sim_binary(), "--port", "0", "--control-port", "0"};
  argv.insert(argv.end(), args.begin(), args.end());
  proc_ = std::make_unique<pelora::testing::Process>(argv, dir_.file("stdout.log"));
  const bool up = pelora::testing::wait_until([&] { return out().find("listening on") != std::string::npos; }, 10s);
  EXPECT_TRUE(up) << out();
  const std::string o = out();
  unsigned c = 0, p = 0;
  const auto cp = o.find("control on 127.0.0.1:");
  const auto lp = o.find("listening on ");
  if (cp != std::string::npos) std::sscanf(o.c_str() + cp, "control on 127.0.0.1:%u", &c);
  if (lp != std::string::npos) {
    const auto colon = o.find(':', lp);
    if (colon != std::string::npos) std::sscanf(o.c_str() + colon, ":%u", &p);
  }
  control_port = static_cast<uint16_t>(c);
  port = static_cast<uint16_t>(p);
}

CameraSimProcess::~CameraSimProcess() { stop(); }

int CameraSimProcess::stop() {
  if (control_fd_ >= 0) {
    ::close(control_fd_);
    control_fd_ = -1;
  }
  if (!proc_->running()) return 0;
  ::kill(proc_->pid(), SIGTERM);
  return proc_->wait(5000ms);
}

std::string CameraSimProcess::out() const { return pelora::testing::read_file(dir_.file("stdout.log")); }

std::string CameraSimProcess::control(const std::string& line) {
  return pelora::testing::control_exchange(control_fd_, control_port, line, line == "requests" || line == "help");
}

std::vector<std::string> CameraSimProcess::requests(const std::string& op) {
  std::vector<std::string> lines;
  std::istringstream in(control("requests"));
  const std::string want = "op=" + op;
  for (std::string l; std::getline(in, l);)
    if (l.rfind(want + " ", 0) == 0 || l == want) lines.push_back(l);
  return lines;
}

}  // namespace pelora::camsim
