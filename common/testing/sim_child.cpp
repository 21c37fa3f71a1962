#include "common/testing/sim_child.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace pelora::testing {

using namespace std::chrono_literals;

SimChild::~SimChild() { stop(); }

bool SimChild::start(const std::vector<std::string>& argv) {
  proc_ = std::make_unique<Process>(argv, dir_.file("stdout.log"));
  const bool up = wait_until([&] { return out().find("listening on") != std::string::npos; }, 10s);
  const std::string o = out();
  unsigned c = 0;
  const auto cp = o.find("control on 127.0.0.1:");
  if (cp != std::string::npos) std::sscanf(o.c_str() + cp, "control on 127.0.0.1:%u", &c);
  control_port = static_cast<uint16_t>(c);
  port = listening_port(o);
  return up;
}

uint16_t listening_port(const std::string& out) {
  const auto line = out.find("listening on ");
  if (line == std::string::npos) return 0;
  const auto end = out.find('\n', line);
  const auto colon = out.rfind(':', end);
  if (colon == std::string::npos || colon < line) return 0;
  unsigned p = 0;
  if (std::sscanf(out.c_str() + colon, ":%u", &p) != 1 || p > 65535) return 0;
  return static_cast<uint16_t>(p);
}

int SimChild::stop() {
  if (control_fd_ >= 0) {
    ::close(control_fd_);
    control_fd_ = -1;
  }
  if (!proc_ || !proc_->running()) return 0;
  ::kill(proc_->pid(), SIGTERM);
  return proc_->wait(5000ms);
}

std::string SimChild::out() const { return read_file(dir_.file("stdout.log")); }

std::string SimChild::control(const std::string& line) {
  return control_exchange(control_fd_, control_port, line, line == "requests" || line == "help");
}

}  // namespace pelora::testing
