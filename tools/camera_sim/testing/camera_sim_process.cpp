#include "tools/camera_sim/testing/camera_sim_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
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
  if (control_fd_ < 0) {
    control_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(control_port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(control_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(control_fd_);
      control_fd_ = -1;
      return "";
    }
  }
  const std::string l = line + "\n";
  if (::send(control_fd_, l.data(), l.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(l.size())) return "";
  const bool list = line == "requests" || line == "help";
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    const bool done = list ? answer.size() >= 4 && answer.compare(answer.size() - 4, 4, "end\n") == 0
                           : !answer.empty() && answer.back() == '\n';
    if (done) break;
    pollfd pfd{control_fd_, POLLIN, 0};
    if (::poll(&pfd, 1, 100) <= 0) continue;
    char buf[8192];
    const ssize_t n = ::recv(control_fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
  }
  return answer;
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
